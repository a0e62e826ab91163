#include "app/JournalStderr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A file descriptor closed at the end of the scope.
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) close(fd); }
};

std::string DevIno(int fd, int inodeOffset = 0)
{
    struct stat st {};
    fstat(fd, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + inodeOffset);
}

TEST(JournalStderr, JournalStreamVariableMustNameThisVeryFile)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    const std::string own = DevIno(fd);
    const struct {
        std::string value;
        bool journal;
    } cases[] = {
        {own, true},
        {DevIno(fd, 1), false},   // another file: stderr was redirected after systemd started us
        {"", false},
        {":", false},
        {own + "x", false},
        {"x" + own, false},
        {"99999999999999999999999:1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJournalStream(fd, c.value.c_str(), "/nonexistent"), c.journal) << c.value;
    EXPECT_FALSE(IsJournalStream(fd, nullptr, "/nonexistent"));
    std::fclose(file);
}

// Launchers that connect stderr to the journal without setting the variable.
TEST(JournalStderr, SocketConnectedToTheJournalsStreamSocket)
{
    char folder[] = "/tmp/pellix-journal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/stdout";
    Fd listener{socket(AF_UNIX, SOCK_STREAM, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 1), 0);
    Fd client{socket(AF_UNIX, SOCK_STREAM, 0)};
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    EXPECT_TRUE(IsJournalStream(client.fd, nullptr, path.c_str()));
    EXPECT_FALSE(IsJournalStream(client.fd, nullptr, "/run/elsewhere"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);   // a terminal multiplexer's socket, say
    EXPECT_FALSE(IsJournalStream(pair[0], nullptr, path.c_str()));
    close(pair[0]);
    close(pair[1]);
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
