/*
 * Tests for the system helpers: file base names, reading the version embedded in an executable,
 * the wrapping tick delay, picking the interface of the default route, finding the local IPv4
 * address, and the 64-bit check. Most tests are table driven and print the failing input next to
 * the expectation. The version tests capture debug output to count the lines each call writes. The
 * delay test injects a clock, and the namespace test runs in a forked child.
 */
#include "common/Delay.h"
#include "common/ExecutableInfo.h"
#include "common/LocalAddresses.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Only the last path component is kept, with either separator and after a drive prefix such as
// "D:". Only its final extension is dropped, so "archive.tar.gz" gives "archive.tar", and dots in
// folder names are ignored.
TEST(GetFileBaseName, Cases)
{
    struct Case { const char* path; const char* expected; };
    const Case cases[] = {
        {"C:\\Games\\Pellix.exe", "Pellix"},
        {"/opt/pellix/Pellix", "Pellix"},
        {"/tmp/archive.tar.gz", "archive.tar"},
        {"/srv/name.d/noext", "noext"},
        {"C:\\dir.v2\\file", "file"},
        {"/x/.exe", ""},
        {"D:Pellix.exe", "Pellix"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileBaseName(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
}

TEST(GetAppVersionStr, ReadsTheEmbeddedVersion)
{
    // readlink does not add a terminator, so the buffer starts zeroed and one byte is kept free
    // for it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    DebugCapture log;
    EXPECT_EQ(GetAppVersionStr(QString::fromLocal8Bit(self)), "18.5.14.1");
    // Reading a version that is present must write no debug line at all.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(GetAppVersionStr, FileWithoutVersionGivesZerosAndOneLine)
{
    struct Case { const char* name; QByteArray content; };
    TempFolder dir;
    const Case cases[] = {{"text.exe", "not an executable"}, {"empty.exe", ""}};
    for (const Case& c : cases) {
        // Each case writes its own file into the same folder, so a file's content never carries
        // over to the next case.
        dir.write(c.name, c.content);
        DebugCapture log;
        const QString path = dir.file(c.name);
        EXPECT_EQ(GetAppVersionStr(path), "0.0.0.0");
        ASSERT_EQ(log.lines().size(), 1);
        // The system error code differs between systems, so only the text up to "Code: " is
        // compared.
        EXPECT_TRUE(log.lines()[0].startsWith(DebugText::Prefix + DebugText::VersionUnreadable + path + ",System Error.  Code: "))
            << log.lines()[0].toStdString();
    }
    DebugCapture log;
    // An ELF file that lacks the version section still gives zeros and exactly one line.
    EXPECT_EQ(GetAppVersionStr("/bin/sh"), "0.0.0.0");   // an ELF file without our section
    EXPECT_EQ(log.lines().size(), 1);
    // Only the result is checked for a file that does not exist, not the number of lines logged.
    EXPECT_EQ(GetAppVersionStr(dir.file("missing.exe")), "0.0.0.0");
}

TEST(Delay, ZeroStillProcessesOnceAndSpansTheWrap)
{
    // A clock that advances 1 ms per reading, starting just before the wrap.
    class SteppingClock final : public Clock {
    public:
        // The clock starts 16 ticks before the 32-bit counter wraps, so a 40 ms wait has to cross
        // the wrap.
        mutable uint32_t tick = 0xFFFFFFF0u;
        mutable int reads = 0;
        uint32_t tickCount() const override { ++reads; return tick++; }
        QDateTime localNow() const override { return {}; }
        uint64_t highResolutionCounter() const override { return 0; }
    };
    SteppingClock zero;
    Delay(0, zero);
    // Even a zero delay reads the clock a second time after its single pass.
    EXPECT_EQ(zero.reads, 2);   // start, then one pass

    SteppingClock wrap;
    Delay(40, wrap);
    // The last reading is tick - 1, which is 0xFFFFFFF0 + 40 wrapped to 24; TickElapsed must still
    // give 40 across the wrap.
    EXPECT_EQ(TickElapsed(0xFFFFFFF0u, wrap.tick - 1), 40u);
}

TEST(DefaultRouteInterface, FindsTheDefaultRoute)
{
    // Laid out like /proc/net/route; the default route is the row whose Destination is all zeros,
    // which here is the third line.
    const QString table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "veth-s\t0000E70A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(DefaultRouteInterface(table), "eth0");
    // The header plus the first route only, which has a non-zero destination, so no default route
    // is found.
    EXPECT_EQ(DefaultRouteInterface(table.section('\n', 0, 1)), "");
    EXPECT_EQ(DefaultRouteInterface(""), "");
}

TEST(GetLocalIP, IsOneOfTheOwnAddressesAndNotLoopback)
{
    const QString ip = GetLocalIP();
    const QStringList own = LocalIPv4Addresses();
    // The loopback address is always listed among the host's own addresses.
    EXPECT_TRUE(own.contains("127.0.0.1"));
    // GetLocalIP may be empty on a host that has no non-loopback address, so its checks apply only
    // when it returns something.
    if (!ip.isEmpty()) {
        EXPECT_TRUE(own.contains(ip));
        EXPECT_FALSE(ip.startsWith("127."));
    }
}

TEST(GetLocalIP, EmptyWithoutAnyInterface)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root for a network namespace";
    // A fresh network namespace has only a loopback interface that is down.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 means unshare failed, 1 means an address was found anyway, and 0 means the
        // result was empty as expected.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(2);
        ::_exit(GetLocalIP().isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed or was killed fails here rather than being read as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IsWin64, MatchesTheBuild)
{
#if defined(__x86_64__)
    // On an x86_64 build IsWin64 must report true; on any other build it must report false.
    EXPECT_TRUE(IsWin64());
#else
    EXPECT_FALSE(IsWin64());
#endif
}
