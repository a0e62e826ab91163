#include "common/IniFile.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A child rewrites the file in a loop between two large contents and is
// killed at arbitrary moments: the file must always be one of the two.
TEST(SafeFile, KillDuringWriteLeavesOldOrNewFile)
{
    TempFolder dir;
    const QString path = dir.file("List.ini");
    QByteArray a, b;
    for (int i = 0; i < 20000; ++i) {
        a += "[A" + QByteArray::number(i) + "]\r\nk=1\r\n";
        b += "[B" + QByteArray::number(i) + "]\r\nk=0\r\n";
    }
    WriteFileAtomically(path, a);

    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                try {
                    WriteFileAtomically(path, (i % 2) ? a : b);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        ::usleep(useconds_t(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const QByteArray now = dir.read("List.ini");
        ASSERT_TRUE(now == a || now == b) << "torn file after round " << round << ", size " << now.size();
        EXPECT_FALSE(IniFile(path).sectionNames().isEmpty());
    }
}

// The room's files hold its keys and accounts: a new one is the owner's
// alone, whatever the umask; an existing one keeps the mode its owner gave it.
TEST(SafeFile, NewFilesAreOwnerOnly)
{
    TempFolder dir;
    const mode_t umaskBefore = ::umask(0);
    WriteFileAtomically(dir.file("List.ini"), "[Steam]\r\n");
    IniFile ini(dir.file("cdset.ini"));
    ini.writeString("setup", "random_key", "1");
    ini.save();
    ::umask(umaskBefore);
    for (const char* name : {"List.ini", "cdset.ini"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
}

TEST(SafeFile, KeepsTheFileModeAndLeavesNoTemporaryFiles)
{
    TempFolder dir;
    const QString path = dir.file("cdset.ini");
    WriteFileAtomically(path, "one");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    WriteFileAtomically(path, "two");
    EXPECT_EQ(dir.read("cdset.ini"), "two");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Root ignores file modes, so the read-only case uses a read-only bind mount
// (root) or a file without write permission (other users).
TEST(SafeFile, ReadOnlyFileFailsAndStaysUnchanged)
{
    TempFolder dir;
    const QString path = dir.file("List.ini");
    dir.write("List.ini", "[s]\r\nk=1\r\n");
    bool mounted = false;
    if (IsRoot()) {
        if (RunShell(QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1'").arg(path)) != 0)
            GTEST_SKIP() << "cannot make a read-only bind mount here";
        mounted = true;
    } else {
        QFile::setPermissions(path, QFile::ReadOwner);
    }
    IniFile ini(path);
    ini.writeString("s", "k", "0");
    try {
        ini.save();
        ADD_FAILURE() << "save must fail";
    } catch (const PellixError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path);
    }
    EXPECT_EQ(dir.read("List.ini"), "[s]\r\nk=1\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    if (mounted)
        RunShell(QStringLiteral("umount '%1'").arg(path));
}

namespace {

// Calls that fail where a case says, and the order the save made them in.
struct FailingCalls {
    static inline bool failFolderOpen = false;
    static inline bool failFolderSync = false;
    static inline QStringList made;

    static int openFolder(const char* path)
    {
        made << QStringLiteral("open folder");
        return failFolderOpen ? (errno = EACCES, -1) : ScopedSafeFileCalls::system().openFolder(path);
    }
    static int sync(int fd)
    {
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        made << (folder ? QStringLiteral("sync folder") : QStringLiteral("sync file"));
        return folder && failFolderSync ? (errno = EIO, -1) : ::fsync(fd);
    }
    static int changeMode(int fd, mode_t mode)
    {
        made << QStringLiteral("change mode");
        return ::fchmod(fd, mode);
    }
    static SafeFileCalls table() { return {openFolder, sync, changeMode}; }
};

struct FolderSyncCase {
    const char* name;
    bool failOpen;
    bool failSync;
};

void PrintTo(const FolderSyncCase& c, std::ostream* os) { *os << c.name; }

class FolderSyncFailures : public testing::TestWithParam<FolderSyncCase> {};

} // namespace

// The rename is durable only once the folder is flushed: a folder that
// cannot be opened or flushed fails the save, so no lease is acknowledged on
// a file a power cut may take back.
TEST_P(FolderSyncFailures, FailTheSave)
{
    TempFolder dir;
    const QString path = dir.file("List.ini");
    FailingCalls::failFolderOpen = GetParam().failOpen;
    FailingCalls::failFolderSync = GetParam().failSync;
    const ScopedSafeFileCalls calls(FailingCalls::table());
    EXPECT_EQ(ErrorOf([&] { WriteFileAtomically(path, "[Steam]\r\n"); }), "Unable to write to " + path);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderSyncFailures, testing::Values(
    FolderSyncCase{"folder cannot be opened", true, false},
    FolderSyncCase{"folder flush fails", false, true}));

// A mode set after the flush may be lost with the power: it goes first.
TEST(SafeFile, ModeIsSetBeforeTheDataIsFlushedAndTheFolderAfterTheRename)
{
    TempFolder dir;
    FailingCalls::failFolderOpen = FailingCalls::failFolderSync = false;
    FailingCalls::made.clear();
    {
        const ScopedSafeFileCalls calls(FailingCalls::table());
        WriteFileAtomically(dir.file("cdset.ini"), "[setup]\r\n");
    }
    EXPECT_EQ(FailingCalls::made, (QStringList{"change mode", "sync file", "open folder", "sync folder"}));
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\n");
}
