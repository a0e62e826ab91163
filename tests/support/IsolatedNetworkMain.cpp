// A GoogleTest main for tests that create the real main window: the window
// opens the server's broadcast, multicast and WebSocket channels and starts
// the update cycle, none of which may touch this machine's own network. The
// process moves itself into a fresh network namespace (only a loopback
// interface) before anything else runs; without the right to do so every
// test is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_isolated = false;

void bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    ::close(fd);
}

class RequireIsolation : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!g_isolated)
            GTEST_SKIP() << "needs root to run in a private network namespace";
    }
};

} // namespace

int main(int argc, char** argv)
{
    g_isolated = ::unshare(CLONE_NEWNET) == 0;
    if (g_isolated)
        bringLoopbackUp();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RequireIsolation);
    return RUN_ALL_TESTS();
}
