#include "common/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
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
