/*
 * Runs the crash checks' workloads in a folder: PrepareCrashWorkload writes the starting files,
 * then RunCrashWorkload drives one named workload and writes a JSON mark line before and after
 * each step. The burst, batch and midnight workloads go through the store and the history appender
 * on a CrashClock. The settings workload saves cdset.ini over and over, and update swaps release
 * files in and then rolls them back. Each ack mark carries what its step handed out, the history
 * lines it wrote or the bytes it left, so a cut run's folder, read back by DescribeCrashState, can
 * be matched against the last step acknowledged.
 */
#include "tools/crash-check/CrashWorkloads.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "common/ScrambleCodec.h"
#include "history/HistoryAppender.h"
#include "history/HistoryRecord.h"
#include "installer/FileOps.h"
#include "installer/FileSwap.h"
#include "installer/InstallPlan.h"
#include "installer/StagingFolder.h"
#include "pool/IniPoolStore.h"
#include "settings/SetupFile.h"
#include "tools/crash-check/CrashClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One write a mark, so the trace holds it between the calls around it.
class Marks {
public:
    // Appends with O_APPEND and creates the file with mode 0600. A failed open throws, so no
    // workload runs without its marks.
    explicit Marks(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
    {
        if (fd_ < 0)
            throw PellixError(QStringLiteral("Unable to write to %1").arg(path));
    }
    ~Marks() { ::close(fd_); }
    // Not copyable, so the descriptor is closed exactly once.
    Marks(const Marks&) = delete;
    Marks& operator=(const Marks&) = delete;

    void write(const QJsonObject& mark) const
    {
        // The whole line goes out in one write call with no user-space buffer, so the mark reaches
        // the file before the next call. A short write throws.
        const QByteArray line = QJsonDocument(mark).toJson(QJsonDocument::Compact) + '\n';
        if (::write(fd_, line.constData(), size_t(line.size())) != line.size())
            throw PellixError(QStringLiteral("Unable to write the marks"));
    }

private:
    int fd_;
};

QDateTime startTime() { return QDateTime(QDate(2026, 12, 12), QTime(21, 0, 0)); }

QString entry(const QString& plain) { return ScrambleText(plain, CodecKey); }

// Pads i with zeros to fill the length: keyOf("D2BASE", 7, 16) gives "D2BASE" followed by the ten
// digits "0000000007".
QString keyOf(const char* prefix, int i, int length)
{
    const QString head = QString::fromLatin1(prefix);
    return head + QStringLiteral("%1").arg(i, int(length - head.size()), 10, QLatin1Char('0'));
}

// The room's pool: 20 Diablo II pairs, 10 Warcraft III pairs, 25 Steam
// accounts; random picks off so a run repeats; account leases time out
// after an hour.
void writePool(const QString& folder)
{
    QByteArray list;
    // Each entry is the scrambled key with the value 1.
    const auto section = [&](const char* name, const char* prefix, int count, int length) {
        list += QByteArray("[") + name + "]\r\n";
        for (int i = 0; i < count; ++i)
            list += entry(keyOf(prefix, i, length)).toLatin1() + "=1\r\n";
    };
    section("Diablo2", "D2BASE", 20, 16);
    section("Diablo2_Exp", "D2EXPK", 20, 16);
    section("WarCraft3", "W3BASE", 10, 26);
    section("WarCraft3_Exp", "W3EXPK", 10, 26);
    list += "[Steam]\r\n";
    // The ids pcroom00 to pcroom24 are scrambled, followed by "_" and the plain number, then "="
    // and the scrambled password pw0 to pw24.
    for (int i = 0; i < 25; ++i)
        list += entry(QStringLiteral("pcroom%1").arg(i, 2, 10, QLatin1Char('0'))).toLatin1() + "_" + QByteArray::number(i)
            + "=" + entry(QStringLiteral("pw%1").arg(i)).toLatin1() + "\r\n";
    WriteFileAtomically(folder + QStringLiteral("/List.ini"), list);
    // random_key=0 turns random picks off. check_use_timeout=1 with timeout_hour=1 lets the
    // burst's final sweep end the account leases.
    WriteFileAtomically(folder + QStringLiteral("/cdset.ini"),
                        "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=1\r\ntimeout_hour=1\r\n");
}

QJsonArray pairOf(const QString& base, const QString& exp, const QString& game)
{
    return QJsonArray{QJsonArray{game, base}, QJsonArray{game + QStringLiteral("_Exp"), exp}};
}

// The store with the history written as the server writes it (after the
// change is durable), the lines of each request collected for its mark.
class StoreRun {
public:
    StoreRun(const QString& folder, CrashClock& clock)
        : store_(folder + QStringLiteral("/List.ini"), SetupFile(folder + QStringLiteral("/cdset.ini")), clock),
          history_(folder + QStringLiteral("/history"), clock, [] { return 0; })
    {
        // On each batch of events, the handler appends them to the history first and only then
        // keeps their lines for the ack mark.
        QObject::connect(&store_, &PoolStore::leaseEvents, [this](const LeaseEvents& events) {
            history_.append(events);
            // chopped(1) cuts each line as DescribeCrashState cuts it, so the two compare.
            for (const LeaseEvent& event : events)
                lines_.append(QString::fromUtf8(HistoryLine(RecordOf(event)).chopped(1)));
        });
    }
    PoolStore& store() { return store_; }
    // The history lines written since the last call.
    QJsonArray takeLines()
    {
        // Hands the lines over and clears them, so each ack carries only the lines of its own
        // step.
        QJsonArray lines = lines_;
        lines_ = {};
        return lines;
    }

private:
    IniPoolStore store_;
    HistoryAppender history_;
    QJsonArray lines_;
};

// One client request of the burst's mix; its leases in the ack.
QJsonArray serve(PoolStore& store, int kind, const QString& ip)
{
    // Kinds 0 and 2 ask for a key pair of one game each, 1 and 4 ask for an account, 3 releases as
    // the client's own release and 5 as silence. An empty array means nothing was given.
    switch (kind) {
    case 0:
    case 2: {
        const bool d2 = kind == 0;
        const auto pair = store.leaseKeyPair(ip, d2 ? KeyPairGame::Diablo2 : KeyPairGame::WarCraft3);
        const QString game = d2 ? QStringLiteral("Diablo2") : QStringLiteral("WarCraft3");
        return pair ? pairOf(pair->base, pair->exp, game) : QJsonArray{};
    }
    case 1:
    case 4: {
        const auto account = store.leaseAccount(ip, QStringLiteral("Steam"));
        return account ? QJsonArray{QJsonArray{QStringLiteral("Steam"), account->id}} : QJsonArray{};
    }
    default:
        store.releaseClient(ip, kind == 3 ? LeaseReason::ClientRelease : LeaseReason::AliveSilence);
        return {};
    }
}

const char* kindName(int kind)
{
    // Indexed by kind 0 to 5; kinds 1 and 4 share a name because both ask for an account.
    static const char* const names[] = {"Diablo2", "Steam", "WarCraft3", "clear_cdkey", "Steam", "alive_silence"};
    return names[kind];
}

void runBurst(const QString& folder, const Marks& marks)
{
    CrashClock clock(startTime());
    StoreRun run(folder, clock);
    // Kinds in turn, so every PC leases, is released and leases again.
    static const int mix[] = {0, 1, 2, 3, 4, 0, 5, 1, 2, 4};
    for (int n = 0; n < 60; ++n) {
        const QString ip = QStringLiteral("10.0.1.%1").arg(n % 20 + 1);
        const int kind = mix[(n + n / 20) % 10];
        // The begin mark is written before the store is touched and the ack after it returns, so a
        // cut between them falls inside this request.
        marks.write({{"n", n}, {"begin", kindName(kind)}, {"ip", ip}});
        const QJsonArray leases = serve(run.store(), kind, ip);
        marks.write({{"n", n}, {"ack", kindName(kind)}, {"ip", ip}, {"leases", leases}, {"events", run.takeLines()}});
        QCoreApplication::processEvents();
        // One second per request keeps the lease times apart.
        clock.advance(1000);
    }
    // Two hours later the account leases are past their hour.
    clock.advance(2 * 3600 * 1000);
    marks.write({{"n", 60}, {"begin", "time_out"}});
    // Two hours after the last request, past the single hour cdset.ini sets, the sweep's events go
    // in the last ack.
    run.store().timeOutSweep();
    marks.write({{"n", 60}, {"ack", "time_out"}, {"events", run.takeLines()}});
}

void runBatches(const QString& folder, const Marks& marks)
{
    CrashClock clock(startTime());
    StoreRun run(folder, clock);
    for (int b = 0; b < 6; ++b) {
        QJsonArray ips;
        for (int i = 0; i < 8; ++i)
            ips.append(QStringLiteral("10.0.2.%1").arg((b * 8 + i) % 24 + 1));
        marks.write({{"n", b}, {"begin", "batch"}, {"ips", ips}});
        // The eight requests sit between beginBatch and commitBatch, and the ack is written only
        // after the commit.
        run.store().beginBatch();
        QJsonArray leases;
        for (int i = 0; i < 8; ++i) {
            const QString ip = ips[i].toString();
            // For b = 0, i = 2 and i = 5 release, since (0+2)%3 and (0+5)%3 are both 2. The other
            // odd i lease an account and the other even i a key pair.
            const int kind = (b + i) % 3 == 2 ? 3 : (i % 2 ? 1 : 0);
            // Each lease gets its address as a third item, the same shape as the report's held
            // list.
            for (const auto& lease : serve(run.store(), kind, ip))
                leases.append(QJsonArray{lease.toArray()[0], lease.toArray()[1], ip});
        }
        run.store().commitBatch();
        marks.write({{"n", b}, {"ack", "batch"}, {"ips", ips}, {"leases", leases}, {"events", run.takeLines()}});
        QCoreApplication::processEvents();
        clock.advance(200);
    }
}

void runSettings(const QString& folder, const Marks& marks)
{
    const SetupFile setup(folder + QStringLiteral("/cdset.ini"));
    for (int n = 0; n < 6; ++n) {
        marks.write({{"n", n}, {"begin", "settings"}});
        // The flags and hours change each time: n = 0 saves true, false and "2"; n = 1 saves
        // false, true and "3".
        setup.save(n % 2 == 0, n % 3 != 0, QString::number(n + 2));
        QByteArray bytes;
        // The ack carries the file's bytes in hex, read back after the save returns.
        ReadWholeFile(setup.path(), bytes);
        marks.write({{"n", n}, {"ack", "settings"}, {"bytes", QString::fromLatin1(bytes.toHex())}});
    }
}

void runMidnight(const QString& folder, const Marks& marks)
{
    // Starts two seconds before midnight and steps half a second, so appends 0 to 3 fall before
    // the day changes and 4 to 9 after it.
    CrashClock clock(QDateTime(QDate(2026, 12, 12), QTime(23, 59, 58)));
    HistoryAppender history(folder + QStringLiteral("/history"), clock, [] { return 0; });
    for (int n = 0; n < 10; ++n) {
        LeaseEvents events;
        // One event for even n and two for odd n, each with its own account name pcroom(2n + i).
        for (int i = 0; i <= n % 2; ++i)
            events.append({clock.localNow(), LeaseAction::Lease, LeaseReason::Request,
                           QStringLiteral("10.0.3.%1").arg(n + 1), QStringLiteral("Steam"),
                           QStringLiteral("pcroom%1").arg(n * 2 + i), QString()});
        marks.write({{"n", n}, {"begin", "history"}});
        history.append(events);
        QJsonArray lines;
        for (const LeaseEvent& event : events)
            lines.append(QString::fromUtf8(HistoryLine(RecordOf(event)).chopped(1)));
        marks.write({{"n", n}, {"ack", "history"}, {"events", lines}});
        clock.advance(500);
    }
}

// The release's files: the server, its window module, the installer.
const char* const releaseFiles[] = {"Pellix", "libpellix-window.so", "cdup"};

// Repeats numbered lines naming the file and release until there are at least 1500 bytes, so the
// old and new contents of each file differ.
QByteArray releaseFile(const char* name, const char* release)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 1500; ++i)
        bytes += QByteArray(release) + " release, " + name + ", line " + QByteArray::number(i) + "\n";
    return bytes;
}

QJsonObject releaseOf(const char* release)
{
    QJsonObject files;
    for (const char* name : releaseFiles)
        files[QLatin1String(name)] = QString::fromLatin1(releaseFile(name, release).toHex());
    return files;
}

// The installer's file swap as it runs: the new release staged (each file
// flushed), swapped in, then rolled back as after a new server that does
// not start.
void runUpdate(const QString& folder, const Marks& marks)
{
    // The begin mark carries both releases' bytes, so a checker can tell which one is on disk.
    const QJsonObject release{{"old", releaseOf("old")}, {"new", releaseOf("new")}};
    marks.write({{"n", 0}, {"begin", "update"}, {"release", release}});
    StagingFolder staging(folder);
    InstallPlan plan;
    for (const char* name : releaseFiles) {
        // name == releaseFiles[1] compares pointers, which works because name walks that same
        // array. The second file gets 0644 and the others 0755.
        WriteNewFile(staging.file(QLatin1String(name)), releaseFile(name, "new"), name == releaseFiles[1] ? 0644 : 0755);
        plan.entries.push_back({nullptr, QLatin1String(name), false});
    }
    FileSwap swap(folder);
    swap.apply(staging, plan);
    marks.write({{"n", 0}, {"ack", "update"}, {"release", "new"}});
    marks.write({{"n", 1}, {"begin", "rollback"}});
    // Any problem the rollback reports is thrown, so no ack mark follows it.
    const QStringList problems = swap.rollback();
    if (!problems.isEmpty())
        throw PellixError(problems.join(QLatin1Char('\n')));
    marks.write({{"n", 1}, {"ack", "rollback"}, {"release", "old"}});
}

} // namespace

bool PrepareCrashWorkload(const QString& name, const QString& folder)
{
    // The folder is created first; the midnight workload needs no starting files.
    QDir().mkpath(folder);
    if (name == QLatin1String("burst") || name == QLatin1String("batch") || name == QLatin1String("settings"))
        writePool(folder);
    if (name == QLatin1String("update")) {
        writePool(folder);
        // The old release is put in place for the swap to replace.
        for (const char* name : releaseFiles)
            WriteFileAtomically(folder + QLatin1Char('/') + QLatin1String(name), releaseFile(name, "old"));
    }
    // Returns true whatever the name.
    return true;
}

bool RunCrashWorkload(const QString& name, const QString& folder, const QString& marksPath)
{
    // The marks file is opened before the name is checked, so an unknown name still creates the
    // file and then returns false.
    const Marks marks(marksPath);
    if (name == QLatin1String("burst"))
        runBurst(folder, marks);
    else if (name == QLatin1String("batch"))
        runBatches(folder, marks);
    else if (name == QLatin1String("settings"))
        runSettings(folder, marks);
    else if (name == QLatin1String("midnight"))
        runMidnight(folder, marks);
    else if (name == QLatin1String("update"))
        runUpdate(folder, marks);
    else
        return false;
    return true;
}
