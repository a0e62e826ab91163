// The real installer against stand-in servers in a temporary folder. The
// stand-in "Pellix" is a small script that takes the single-instance lock the
// way the server does, notes its starts and stops in runs.log and, by its
// mode, ends on SIGTERM, ignores it, ends at once or never takes the lock.
#include "installer/InstallerPaths.h"
#include "tests/installer/PrivateLockFolder.h"
#include "installer/ReleaseStatement.h"
#include "installer/SwapJournal.h"
#include "installer/SwapRecovery.h"
#include "tests/installer/TestSigning.h"
#include "tests/installer/ZipBuilder.h"
#include "tests/support/TestSupport.h"

#include "BuildConfig.h"
#include "common/SingleInstanceLock.h"
#include "tests/support/DebugTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Only Serves writes a stop line to runs.log, which is what the runs() checks tell apart.
enum class Mode { Serves, RefusesToStop, EndsAtOnce, NeverLocks };

// Every mode first appends "start <version> <pid>" to runs.log, relative to the script's working
// folder, which runs() reads in the room.
QByteArray StandInServer(const QString& version, Mode mode)
{
    QString script = QStringLiteral(
        "#!/bin/bash\n"
        "echo \"start %1 $$\" >> runs.log\n").arg(version);
    // Exits with 3 before touching the lock, so the installer sees it end at start.
    if (mode == Mode::EndsAtOnce)
        return (script + QStringLiteral("exit 3\n")).toUtf8();
    // Ends on SIGTERM with status 0, but never takes the lock or writes a stop line.
    if (mode == Mode::NeverLocks)
        return (script + QStringLiteral("trap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n")).toUtf8();
    // Opens the lock file on descriptor 9 and takes a non-blocking flock; if someone else holds it
    // the script just exits 0. It then empties the file and writes its own PID, which LockHolder
    // reads back.
    script += QStringLiteral(
        "lock='%1'\n"
        "exec 9<>\"$lock\"\n"
        "flock -n 9 || exit 0\n"
        "truncate -s 0 \"$lock\"\n"
        "echo $$ >&9\n").arg(ServerLockFile());
    // RefusesToStop ignores SIGTERM altogether, so only SIGKILL ends it.
    script += mode == Mode::RefusesToStop
        ? QStringLiteral("trap '' TERM\n")
        : QStringLiteral("trap 'echo \"stop %1 $$\" >> runs.log; exit 0' TERM\n").arg(version);
    // 9>&- closes the lock descriptor for each sleep, so a sleep left over after the script dies
    // cannot keep the lock held.
    script += QStringLiteral("while :; do sleep 0.1 9>&-; done\n");
    return script.toUtf8();
}

// A PID of 0 means no one holds the server lock, as the waiting loops take it.
pid_t LockHolder()
{
    return pid_t(SingleInstanceLock::holderPid(ServerLockFile()));
}

// Polls every 20 ms, about 250 tries for the default 5000 ms, and returns the first non-zero
// holder, or 0 on time-out.
pid_t WaitForHolder(int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (const pid_t pid = LockHolder())
            return pid;
        QThread::msleep(20);
    }
    return 0;
}

struct InstallerRun {
    int exitCode = -1;
    QString output;
};

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a private lock folder the tests would meet the machine's real locks, so they
        // skip instead.
        if (!PrivateLockFolder())
            GTEST_SKIP() << "needs root for a private lock folder";
        SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY();
        // Room files the installer must leave alone; expectRoomFilesUntouched compares against
        // these exact bytes.
        room.write(QStringLiteral("List.ini"), "[Diablo2]\r\nABCD=1\r\n");
        room.write(QStringLiteral("cdset.ini"), "[Setup]\r\nRandom=1\r\n");
        room.write(QStringLiteral("game.json"), "{\"list\":[]}");
        // A v1 Pellix is always in place, even in tests that never start it.
        install(QStringLiteral("Pellix"), StandInServer(QStringLiteral("v1"), Mode::Serves));
    }

    void TearDown() override
    {
        if (!PrivateLockFolder())
            return;   // skipped: the machine's own lock folder is none of our business
        // The stand-ins the installer started run in sessions of their own:
        // end them with their sleeps.
        for (const pid_t pid : {LockHolder(), started}) {
            // Killing -pid reaches the whole group led by pid, which holds because each script
            // runs in a session of its own.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::kill(-pid, SIGKILL);
            }
        }
        // Waits up to 5 s for the lock to come free before the next test starts.
        for (int waited = 0; LockHolder() != 0 && waited < 5000; waited += 20)
            QThread::msleep(20);
        // A stand-in killed this way leaves its PID in the lock file; the next
        // test's stand-in takes the lock a moment before it writes its own, and
        // a look in between would name the dead one.
        QFile(ServerLockFile()).resize(0);
    }

    // Written into the room and made executable, 0755, so it can be started directly.
    void install(const QString& name, const QByteArray& bytes)
    {
        room.write(name, bytes);
        ::chmod(QFile::encodeName(room.file(name)).constData(), 0755);
    }

    // Replaces Pellix with a v1 script of this mode, starts it detached in the room, and keeps its
    // PID in started for TearDown and later checks.
    void startOldServer(Mode mode)
    {
        install(QStringLiteral("Pellix"), StandInServer(QStringLiteral("v1"), mode));
        qint64 pid = 0;
        ASSERT_TRUE(QProcess::startDetached(room.file(QStringLiteral("Pellix")), {}, room.path(), &pid));
        started = pid_t(pid);
        // The script writes $$ into the lock, which is the same PID that startDetached reported.
        ASSERT_EQ(WaitForHolder(), started);
    }

    // The archive with its release statement, signed by the key the build trusts.
    void publish(const QByteArray& archive, quint64 release = 5, Signer sign = SignWithDevelopmentKey,
                 const QString& version = QStringLiteral("2"))
    {
        // Writes Pellix.2.zip, Pellix.2.zip.statement and Pellix.2.zip.sig, the names the
        // installer's default arguments point at.
        WriteSignedRelease(room.file(QStringLiteral("Pellix.2.zip")), archive, version, release, sign);
    }

    // Runs the installer from the room with its output channels merged, and waits up to 60 s for
    // it to end.
    InstallerRun runInstaller(const QStringList& arguments = {QStringLiteral("Pellix"), QStringLiteral("Pellix.2.zip")})
    {
        QProcess cdup;
        cdup.setWorkingDirectory(room.path());
        cdup.setProcessChannelMode(QProcess::MergedChannels);
        cdup.start(QStringLiteral(CDUP_PROGRAM), arguments);
        EXPECT_TRUE(cdup.waitForFinished(60000));
        // Anything but a normal exit, such as a crash or a kill, is reported as -1.
        InstallerRun run{cdup.exitStatus() == QProcess::NormalExit ? cdup.exitCode() : -1,
                         QString::fromUtf8(cdup.readAll())};
        // Every line in the server's one-line form.
        for (const QString& line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(DebugText::Prefix + DebugText::Installer)) << line.toStdString();
        return run;
    }

    QStringList runs() const
    {
        QStringList lines;
        // Each line is cut to its first two words, such as "start v1", so PIDs never enter the
        // comparisons.
        for (const QString& line : QString::fromUtf8(room.read(QStringLiteral("runs.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(line.section(QLatin1Char(' '), 0, 1));   // without the PID
        return lines;
    }

    void expectRoomFilesUntouched() const
    {
        EXPECT_EQ(room.read(QStringLiteral("List.ini")), QByteArray("[Diablo2]\r\nABCD=1\r\n"));
        EXPECT_EQ(room.read(QStringLiteral("cdset.ini")), QByteArray("[Setup]\r\nRandom=1\r\n"));
        EXPECT_EQ(room.read(QStringLiteral("game.json")), QByteArray("{\"list\":[]}"));
    }

    void expectNoWorkFoldersLeft() const
    {
        // QDir::Hidden is needed because the staging names begin with a dot.
        const QStringList staging = QDir(room.path()).entryList({QStringLiteral(".cdup-staging-*")},
                                                                QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(staging.isEmpty()) << staging.join(QLatin1Char(' ')).toStdString();
    }

    // What a power cut in the middle of a swap leaves: a new file renamed in,
    // in a folder the swap made, and the journal that says so.
    void plantInterruptedSwap() const
    {
        // The journal text below names the same docs folder and docs/notes.txt that are planted
        // here.
        ASSERT_TRUE(QDir(room.path()).mkpath(QStringLiteral("docs")));
        room.write(QStringLiteral("docs/notes.txt"), "half installed");
        room.write(QLatin1String(SwapJournalFileName),
                   "pellix-swap 1\nfile\tdocs/notes.txt\t-\t.cdup-staging-AbCdEf/docs/notes.txt\nfolder\tdocs\nend\n");
    }

    TempFolder room;
    // PID of the script startOldServer started; 0 when none was started, which TearDown skips.
    pid_t started = 0;
};

// The release the good cases publish: a new server, a new file in a folder,
// and room files that must never reach the room.
ZipContent GoodRelease(Mode mode = Mode::Serves)
{
    // Pellix here is a v2 script, so runs() and the file contents tell which server ended up in
    // place.
    return {{QStringLiteral("Pellix"), StandInServer(QStringLiteral("v2"), mode)},
            {QStringLiteral("docs/"), {}},
            {QStringLiteral("docs/notes.txt"), "release notes"},
            {QStringLiteral("List.ini"), "[Diablo2]\r\n"},
            {QStringLiteral("game.json"), "{}"}};
}

TEST_F(InstallerTest, GoodArchiveReplacesTheServerAndStartsIt)
{
    startOldServer(Mode::Serves);
    publish(MakeZip(GoodRelease()));

    const InstallerRun run = runInstaller();

    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The v2 script's exact bytes, in Serves mode.
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v2"), Mode::Serves));
    EXPECT_EQ(room.read(QStringLiteral("docs/notes.txt")), QByteArray("release notes"));
    EXPECT_TRUE(QFileInfo(room.file(QStringLiteral("Pellix"))).isExecutable());
    // The old executable is kept as the backup.
    EXPECT_EQ(room.read(QStringLiteral(".cdup-backup/Pellix")), StandInServer(QStringLiteral("v1"), Mode::Serves));
    // v1 stops on SIGTERM before v2 starts, so the order shows the installer waited for the stop.
    EXPECT_EQ(runs(), (QStringList{"start v1", "stop v1", "start v2"}));
    const pid_t holder = WaitForHolder();
    EXPECT_NE(holder, 0);
    // A holder that differs from the v1 PID shows a new process took the lock.
    EXPECT_NE(holder, started);
    expectRoomFilesUntouched();
    expectNoWorkFoldersLeft();
    EXPECT_TRUE(run.output.contains(QLatin1String("List.ini belongs to the room, left out")));
    // Recorded as the highest release, and announced once by the new server.
    EXPECT_EQ(room.read(QStringLiteral(".pellix-release")), QByteArray("5\n"));
    EXPECT_EQ(room.read(QStringLiteral(".pellix-installed")), QByteArray("2\n"));
}

// The operator's roll-back installs a release below the highest installed
// and leaves the record alone, so the room does not go forward to the same
// release again.
TEST_F(InstallerTest, OperatorRollBackInstallsAnOlderReleaseAndKeepsTheRecord)
{
    startOldServer(Mode::Serves);
    // Highest installed release 9, above the published 5, so a plain run must refuse.
    RecordInstalledRelease(room.path(), 9);
    publish(MakeZip(GoodRelease()), 5);

    EXPECT_NE(runInstaller().exitCode, 0);   // without the switch: refused
    // The refused run left the v1 server holding the lock.
    EXPECT_EQ(LockHolder(), started);

    const InstallerRun run = runInstaller({QStringLiteral("--roll-back"), QStringLiteral("Pellix"), QStringLiteral("Pellix.2.zip")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("roll-back by the operator to release 5 (highest installed 9)")));
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v2"), Mode::Serves));
    // Still 9: going back to release 5 does not lower the record.
    EXPECT_EQ(ReadInstalledRelease(room.path()), 9u);
    EXPECT_EQ(runs(), (QStringList{"start v1", "stop v1", "start v2"}));
    EXPECT_NE(WaitForHolder(), started);
}

TEST_F(InstallerTest, InstallsAndStartsWhenNoServerRuns)
{
    // Only SetUp's v1 file is there, never started, so there is nothing to stop.
    publish(MakeZip(GoodRelease()));

    const InstallerRun run = runInstaller();

    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(DebugText::NoServerToStop));
    // Only v2 ran, since v1 was never started.
    EXPECT_EQ(runs(), QStringList{"start v2"});
    EXPECT_NE(WaitForHolder(), 0);
}

// Archives refused before the server is touched: it keeps running, nothing
// in the folder changes.
struct RefusedArchive {
    const char* name;
    std::function<QByteArray()> archive;
    // Text that must appear in the installer's output.
    const char* message;
    Signer sign = SignWithDevelopmentKey;   // of the release statement
    // Applied to the room after publishing (release 5 of version 2).
    std::function<void(TempFolder&)> change = [](TempFolder&) {};
};

void PrintTo(const RefusedArchive& c, std::ostream* os) { *os << c.name; }

class RefusedArchiveTest : public InstallerTest, public ::testing::WithParamInterface<RefusedArchive> {};

TEST_P(RefusedArchiveTest, LeavesTheRunningServerAlone)
{
    startOldServer(Mode::Serves);
    // Every case publishes release 5 of version 2, before its change is applied.
    publish(GetParam().archive(), 5, GetParam().sign);
    GetParam().change(room);

    const InstallerRun run = runInstaller();

    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QString::fromUtf8(GetParam().message))) << run.output.toStdString();
    EXPECT_EQ(LockHolder(), started);
    // No stop line, so the refusal came before any SIGTERM.
    EXPECT_EQ(runs(), QStringList{"start v1"});
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v1"), Mode::Serves));
    EXPECT_FALSE(QFileInfo::exists(room.file(QStringLiteral("docs"))));
    // The room's parent folder, where ../evil would land if the entry were followed.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(room.path()).absolutePath() + QStringLiteral("/evil")));
    // No installed-version file, so nothing was recorded as installed.
    EXPECT_FALSE(QFileInfo::exists(room.file(QStringLiteral(".pellix-installed"))));
    expectRoomFilesUntouched();
    expectNoWorkFoldersLeft();
}

QByteArray CorruptContent()
{
    QByteArray zip = MakeZip(GoodRelease());
    const qsizetype at = zip.indexOf("release notes");
    zip[at] = 'R';   // the directory is intact, the CRC-32 no longer matches
    return zip;
}

QByteArray Good()
{
    return MakeZip(GoodRelease());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedArchiveTest, ::testing::Values(
    RefusedArchive{"without_executable",
                   [] { return MakeZip({{QStringLiteral("docs/notes.txt"), "x"}}); },
                   "Archive does not hold Pellix"},
    RefusedArchive{"traversal_entry",
                   [] { return MakeZip({{QStringLiteral("Pellix"), "x"}, {QStringLiteral("../evil"), "x"}}); },
                   "Unsafe entry name"},
    RefusedArchive{"truncated",
                   [] { return MakeZip(GoodRelease()).left(100); },
                   "Unusable archive Pellix.2.zip"},
    RefusedArchive{"corrupt_content", CorruptContent, "failed"},
    RefusedArchive{"missing", Good, "Unsigned archive Pellix.2.zip refused : no archive Pellix.2.zip", SignWithDevelopmentKey,
                   [](TempFolder& room) { QFile::remove(room.file(QStringLiteral("Pellix.2.zip"))); }},
    RefusedArchive{"unsigned", Good, "Unsigned archive Pellix.2.zip refused : no Pellix.2.zip.sig", SignWithDevelopmentKey,
                   [](TempFolder& room) { QFile::remove(room.file(QStringLiteral("Pellix.2.zip.sig"))); }},
    RefusedArchive{"signed_by_another_key", Good,
                   "Unsigned archive Pellix.2.zip refused : the signature does not match", SignWithOtherKey},
    RefusedArchive{"changed_after_signing", Good, "Unsigned archive Pellix.2.zip refused : the archive's SHA-256",
                   SignWithDevelopmentKey,
                   [](TempFolder& room) {
                       QByteArray zip = room.read(QStringLiteral("Pellix.2.zip"));
                       // Flips the lowest bit of one byte, so the size still matches the statement
                       // but the SHA-256 does not.
                       zip[10] = char(zip[10] ^ 1);
                       room.write(QStringLiteral("Pellix.2.zip"), zip);
                   }},
    RefusedArchive{"older_release", Good, "release 5 is not above the installed release 9", SignWithDevelopmentKey,
                   [](TempFolder& room) { RecordInstalledRelease(room.path(), 9); }},
    RefusedArchive{"same_release_again", Good, "release 5 is not above the installed release 5", SignWithDevelopmentKey,
                   [](TempFolder& room) { RecordInstalledRelease(room.path(), 5); }},
    RefusedArchive{"statement_of_another_version", Good, "its release statement is for version 3", SignWithDevelopmentKey,
                   [](TempFolder& room) {
                       // Re-signs the same archive with a statement for version 3 in place of 2,
                       // over the published files.
                       WriteSignedRelease(room.file(QStringLiteral("Pellix.2.zip")), Good(), QStringLiteral("3"), 5);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, ServerThatRefusesToStopIsLeftAsItWas)
{
    startOldServer(Mode::RefusesToStop);
    publish(MakeZip(GoodRelease()));

    const InstallerRun run = runInstaller();

    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QStringLiteral("did not stop within 8 s; nothing was changed"))) << run.output.toStdString();
    // Still the v1 holder, since SIGTERM was ignored and no swap began.
    EXPECT_EQ(LockHolder(), started);
    // The RefusesToStop script is still the Pellix in place, so no file was swapped.
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v1"), Mode::RefusesToStop));
    EXPECT_FALSE(QFileInfo::exists(room.file(QStringLiteral("docs"))));
    expectNoWorkFoldersLeft();
}

// A new version that does not come up: the old release goes back and runs.
struct FailedStart {
    const char* name;
    Mode mode;
    const char* message;
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class FailedStartTest : public InstallerTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, PutsThePreviousVersionBackAndStartsIt)
{
    startOldServer(Mode::Serves);
    // The published v2 script runs in this case's mode, so it ends at once or never takes the
    // lock.
    publish(MakeZip(GoodRelease(GetParam().mode)));

    const InstallerRun run = runInstaller();

    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QString::fromUtf8(GetParam().message))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("the previous version was put back"))) << run.output.toStdString();
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v1"), Mode::Serves));
    EXPECT_FALSE(QFileInfo::exists(room.file(QStringLiteral("docs"))));
    // v2 starts once and fails, then v1 starts again; no stop v2 appears because neither failing
    // mode writes one.
    EXPECT_EQ(runs(), (QStringList{"start v1", "stop v1", "start v2", "start v1"}));
    const pid_t holder = WaitForHolder();
    EXPECT_NE(holder, 0);
    // The restarted v1 is a new process, not the one first started.
    EXPECT_NE(holder, started);
    expectRoomFilesUntouched();
    expectNoWorkFoldersLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStartTest, ::testing::Values(
    FailedStart{"ends_at_once", Mode::EndsAtOnce, "ended at start"},
    FailedStart{"never_takes_the_lock", Mode::NeverLocks, "did not take the lock within 5 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, SecondInstallerDoesNothingWhileOneRuns)
{
    startOldServer(Mode::Serves);
    publish(MakeZip(GoodRelease()));
    // The test holds the installer lock itself, so the run below must find it taken.
    SingleInstanceLock first(QLatin1String(InstallerLockName), LockFolder());
    ASSERT_TRUE(first.acquired());

    const InstallerRun run = runInstaller();

    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QLatin1String("another update installer is running"))) << run.output.toStdString();
    // The refused run left the v1 server running.
    EXPECT_EQ(LockHolder(), started);
}

TEST_F(InstallerTest, RefusesNamesWithFolders)
{
    // No arguments, one name, a path in the server name, an absolute archive path, and a third
    // argument; each must exit 2 with the usage text.
    for (const QStringList& arguments : {QStringList{}, QStringList{"Pellix"}, QStringList{"../Pellix", "Pellix.2.zip"},
                                         QStringList{"Pellix", "/tmp/Pellix.2.zip"}, QStringList{"Pellix", "a.zip", "b"}}) {
        const InstallerRun run = runInstaller(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String("usage: cdup <server file name> <archive file name>")));
    }
}

// The installer's start puts an interrupted swap right before it installs.
TEST_F(InstallerTest, InstallerStartUndoesAnInterruptedSwapFirst)
{
    startOldServer(Mode::Serves);
    publish(MakeZip(GoodRelease()));
    // Planted with v1 running and the archive published, so the installer must undo it first and
    // then install.
    plantInterruptedSwap();

    const InstallerRun run = runInstaller();

    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("Recover : An interrupted update was found"))) << run.output.toStdString();
    // The new release's text replaced the half-installed one, so recovery ran before the install.
    EXPECT_EQ(room.read(QStringLiteral("docs/notes.txt")), QByteArray("release notes"));
    EXPECT_FALSE(QFile::exists(room.file(QLatin1String(SwapJournalFileName))));
}

// The server's start undoes it too, but never under a running installer,
// whose swap it is.
TEST_F(InstallerTest, ServerStartUndoesAnInterruptedSwapOnlyWhileNoInstallerRuns)
{
    plantInterruptedSwap();
    {
        // While the installer lock is held, the server's start must leave the journal alone.
        const SingleInstanceLock installer(QLatin1String(InstallerLockName), LockFolder());
        ASSERT_TRUE(installer.acquired());
        // An empty list means no recovery was done.
        EXPECT_TRUE(RecoverInterruptedSwapAtServerStart(room.path()).isEmpty());
        EXPECT_TRUE(QFile::exists(room.file(QLatin1String(SwapJournalFileName))));
    }

    // The lock was released at the end of the block above; now exactly one recovery message comes
    // back.
    EXPECT_EQ(RecoverInterruptedSwapAtServerStart(room.path()).size(), 1);

    // docs was made by the swap, so undoing it removes the folder.
    EXPECT_FALSE(QFile::exists(room.file(QStringLiteral("docs"))));
    EXPECT_FALSE(QFile::exists(room.file(QLatin1String(SwapJournalFileName))));
    // The undo leaves SetUp's v1 Pellix as it was.
    EXPECT_EQ(room.read(QStringLiteral("Pellix")), StandInServer(QStringLiteral("v1"), Mode::Serves));
}

} // namespace
