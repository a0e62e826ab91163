/*
 * Sends stderr to /dev/null when it is a systemd journal stream. Two ways to recognise one are
 * checked: the device and inode of stderr against JOURNAL_STREAM, or, failing that, stderr being a
 * socket connected to the journal's stdout socket. Every failed system call or malformed value
 * leaves stderr as it is.
 */
#include "app/JournalStderr.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool NamedByJournalStream(const struct stat& st, const char* journalStream)
{
    if (!journalStream)
        return false;
    const std::string value(journalStream);
    const auto colon = value.find(':');
    // Needs digits on both sides of the colon: ":5", "5:" and "5" are rejected.
    if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
        return false;
    try {
        size_t used = 0;
        const unsigned long long device = std::stoull(value.substr(0, colon), &used);
        // stoull stops at the first non-digit, so trailing text before the colon or at the end
        // fails the match. Text it cannot convert, or values too large, throw and give false.
        if (used != colon)
            return false;
        const std::string inodeText = value.substr(colon + 1);
        const unsigned long long inode = std::stoull(inodeText, &used);
        if (used != inodeText.size())
            return false;
        // The stream is the journal's only when both numbers match the open descriptor.
        return device == st.st_dev && inode == st.st_ino;
    } catch (const std::exception&) {
        return false;
    }
}

bool ConnectedTo(int fd, const char* socketPath)
{
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return false;
    // The returned length covers the family field too; only the bytes after it are the path. An
    // abstract socket's name starts with a NUL, so it reads as empty and does not match.
    const size_t pathLength = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    const std::string path(peer.sun_path, strnlen(peer.sun_path, pathLength));
    return path == socketPath;
}

} // namespace

bool IsJournalStream(int fd, const char* journalStream, const char* journalSocket)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (NamedByJournalStream(st, journalStream))
        return true;
    // Covers a journal stream that JOURNAL_STREAM does not name.
    return S_ISSOCK(st.st_mode) && ConnectedTo(fd, journalSocket);
}

void KeepStderrOutOfJournal()
{
    if (!IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")))
        return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If /dev/null cannot be opened, stderr keeps going to the journal.
    if (null < 0)
        return;
    dup2(null, STDERR_FILENO);   // dup2 clears close-on-exec on the copy
    // Only the extra descriptor is closed; fd 2 stays open on /dev/null.
    close(null);
}
