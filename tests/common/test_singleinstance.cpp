#include "common/SingleInstanceLock.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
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

// The lock folder is writable by every account. What another account put
// where the lock file goes is neither followed, truncated nor written: the
// start ends with a line naming it. A planted link used to turn its target
// (a List.ini) into the server's PID.
TEST(SingleInstanceLock, APlantedLinkOrForeignFileIsRefusedAndLeftAlone)
{
    const QByteArray listIni = "[Steam]\r\nAAAA_1=BBBB\r\n";
    struct Case {
        const char* what;
        std::function<void(const QByteArray& lockPath, const QByteArray& target)> plant;
        const char* refusal;   // part of the line
    };
    const Case cases[] = {
        {"symbolic link to a file", [](const QByteArray& lock, const QByteArray& target) {
             ASSERT_EQ(::symlink(target.constData(), lock.constData()), 0);
         }, "is a symbolic link"},
        {"dangling symbolic link", [](const QByteArray& lock, const QByteArray& target) {
             ASSERT_EQ(::symlink((target + ".new").constData(), lock.constData()), 0);
         }, "is a symbolic link"},
        {"second hard link of a file", [](const QByteArray& lock, const QByteArray& target) {
             ASSERT_EQ(::link(target.constData(), lock.constData()), 0);
         }, "has 2 hard links"},
        {"FIFO", [](const QByteArray& lock, const QByteArray&) {
             ASSERT_EQ(::mkfifo(lock.constData(), 0644), 0);
         }, "is not a regular file"},
        {"folder", [](const QByteArray& lock, const QByteArray&) {
             ASSERT_EQ(::mkdir(lock.constData(), 0755), 0);
         }, "cannot be opened"},
        {"another user's file", [](const QByteArray& lock, const QByteArray&) {
             const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "4242\n", 5), 5);
             ::close(fd);
             // Only root can give a file away; elsewhere this case is left out.
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(lock.constData(), 65534, 65534), 0);
         }, "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        if (QString(c.what) == "another user's file" && ::geteuid() != 0)
            continue;
        TempFolder dir;
        dir.write("List.ini", listIni);
        const QString lockPath = SingleInstanceLock::lockFilePath("Varnok Cdkey Server", dir.path());
        const QByteArray target = QFile::encodeName(dir.path() + "/List.ini");
        c.plant(QFile::encodeName(lockPath), target);
        struct stat before {};
        ::lstat(QFile::encodeName(lockPath).constData(), &before);

        SingleInstanceLock lock("Varnok Cdkey Server", dir.path());
        EXPECT_FALSE(lock.acquired()) << c.what;
        EXPECT_TRUE(lock.refusal().contains(lockPath)) << c.what << ": " << lock.refusal().toStdString();
        EXPECT_TRUE(lock.refusal().contains(c.refusal)) << c.what << ": " << lock.refusal().toStdString();
        EXPECT_EQ(SingleInstanceLock::holderPid(lockPath), 0) << c.what;

        EXPECT_EQ(dir.read("List.ini"), listIni) << c.what;
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/List.ini.new")) << c.what;
        struct stat after {};
        ::lstat(QFile::encodeName(lockPath).constData(), &after);
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
    }
}

TEST(SingleInstanceLock, ALeftOverLockFileOfOurOwnIsTakenAndRewritten)
{
    TempFolder dir;
    dir.write("Varnok Cdkey Server.lock", "99999999 stale and long\n");
    SingleInstanceLock lock("Varnok Cdkey Server", dir.path());
    ASSERT_TRUE(lock.acquired());
    EXPECT_TRUE(lock.refusal().isEmpty());
    EXPECT_EQ(dir.read("Varnok Cdkey Server.lock"), QByteArray::number(qlonglong(::getpid())) + "\n");
}
