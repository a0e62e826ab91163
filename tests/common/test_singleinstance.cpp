#include "common/SingleInstanceLock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

TEST(SingleInstanceLock, SecondHolderIsRefusedAndPidIsRecorded)
{
    TempFolder dir;
    SingleInstanceLock first("Varnok Cdkey Server", dir.path());
    ASSERT_TRUE(first.acquired());
    EXPECT_EQ(SingleInstanceLock::holderPid(first.filePath()), long(::getpid()));

    // flock locks belong to the open file, so a second open in this process
    // is refused just as another process would be.
    SingleInstanceLock second("Varnok Cdkey Server", dir.path());
    EXPECT_FALSE(second.acquired());
}

TEST(SingleInstanceLock, AStartIsNotTurnedAwayBySomeoneLookingWhoHoldsTheLock)
{
    // An installer polls holderPid() while the server it started takes the
    // lock; a look at the wrong moment used to make that start end silently.
    TempFolder dir;
    const QString path = SingleInstanceLock::lockFilePath("Varnok Cdkey Server", dir.path());
    std::atomic<bool> stop{false};
    std::thread looker([&] {
        while (!stop)
            SingleInstanceLock::holderPid(path);
    });
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        SingleInstanceLock start("Varnok Cdkey Server", dir.path());
        refused += start.acquired() ? 0 : 1;
    }
    stop = true;
    looker.join();
    EXPECT_EQ(refused, 0);
}

TEST(SingleInstanceLock, ADeadHolderDoesNotBlockTheNextStart)
{
    TempFolder dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstanceLock held("Varnok Cdkey Server", dir.path());
        const char ok = held.acquired() ? 1 : 0;
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    const QString path = SingleInstanceLock::lockFilePath("Varnok Cdkey Server", dir.path());
    EXPECT_EQ(SingleInstanceLock::holderPid(path), long(child));
    {
        SingleInstanceLock blocked("Varnok Cdkey Server", dir.path());
        EXPECT_FALSE(blocked.acquired());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(SingleInstanceLock::holderPid(path), 0);
    SingleInstanceLock next("Varnok Cdkey Server", dir.path());
    EXPECT_TRUE(next.acquired());
    ::close(ready[0]);
    ::close(ready[1]);
}
