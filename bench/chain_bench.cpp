// A chain at the store interface: 1, 10 and 100 rooms of 100 PCs each, one
// thread and one store (one connection) per room, PCs asking for accounts
// (each lease gives the PC's previous account back). The shared PostgreSQL
// pool beside the same rooms on List.ini (each room an island with its own
// file, as today) and beside the database's bare round trip (SELECT 1),
// measured in the same run.
//
// Two loads per room count:
//   paced     every room asks 20 times a second (2,000 leases/s for 100
//             rooms), latency counted from the moment each request was due,
//             so a backlog shows in the figures;
//   capacity  every room asks again as soon as it has its answer.
//
//   pellix_chain_bench [seconds per row, default 5] [room counts, default 1,10,100]
//                      [rows, default baseline,ini,shared] [loads, default paced,capacity]
//
// The database is a throwaway PostgreSQL started here (tests/support/
// pg-test-server: Unix socket, default durability). Every timed call must be
// a lease: a call that got nothing spoils its row, which is then not printed
// as a figure. Double leases are checked while the rooms run (a holder table
// the answers go through) and against the lease table at the end; any is an
// error (exit status 2). CPU per lease is split into this process (the
// rooms' client side) and the database server's processes.
//
// PELLIX_BENCH_RATE=<leases per second per room> sets the paced load.
// Diagnosis: PELLIX_BENCH_ASYNC_COMMIT=1 runs without waiting for the
// commit's flush (the disk's share), PELLIX_BENCH_PAUSE=<s> keeps the
// database up that long at the end for a look at it,
// PELLIX_BENCH_STATEMENTS=1 prints after each shared row the statements
// that took the database's time (pg_stat_statements, nested ones too).
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/ScrambleCodec.h"
#include "pool/IniPoolStore.h"
#include "pool/postgres/PgConnectionString.h"
#include "pool/postgres/PgPoolStore.h"
#include "tests/support/PgTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

constexpr int PCs = 100;
// Leases per second per room of the paced load (PELLIX_BENCH_RATE changes it).
double PacedPerRoom = 20.0;
// Spare accounts: a PC's own account is still leased while it asks, so a
// pool of exactly one account per PC would run dry.
constexpr double Spare = 1.1;

struct Row {
    QString store;
    QString load;             // "paced" or "capacity"
    int rooms = 0;
    qint64 calls = 0;
    qint64 none = 0;
    qint64 doubles = 0;
    double seconds = 0;
    std::vector<double> micros;   // per call
    double clientCpu = 0;         // seconds
    double serverCpu = 0;
    double machineBusy = 0;       // seconds of CPU used on the whole machine
};

// CPU seconds the whole machine has been busy (all cores, idle and I/O wait
// left out), from /proc/stat.
double MachineBusySeconds()
{
    QFile f("/proc/stat");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    double busy = 0;
    for (int i = 1; i < fields.size() && i <= 8; ++i)
        if (i != 4 && i != 5)   // idle, iowait
            busy += fields[i].toDouble();
    return busy / double(sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of the database server: the postmaster and every process it started.
double ServerCpuSeconds(qint64 postmaster)
{
    if (postmaster <= 0)
        return 0;
    double ticks = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        if (pid.toLongLong() != postmaster && fields[1].toLongLong() != postmaster)
            continue;
        ticks += fields[11].toDouble() + fields[12].toDouble();   // utime, stime
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

QString Ip(int room, int pc) { return QStringLiteral("10.%1.%2.%3").arg(room / 250).arg(room % 250).arg(pc + 1); }
QString Account(int i) { return QStringLiteral("chainuser%1").arg(i, 6, 10, QLatin1Char('0')); }

// Who holds which account, by what the stores answered: an account is
// taken out when its holder asks again (that request gives it back) and put
// in when a lease is answered; put in twice is a double lease.
class Holders {
public:
    void give(const QString& account)
    {
        std::lock_guard lock(mutex_);
        held_.erase(account);
    }
    bool take(const QString& account, int who)
    {
        std::lock_guard lock(mutex_);
        return held_.emplace(account, who).second;
    }
    size_t size()
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<QString, int> held_;
};

using MakeStore = std::function<std::unique_ptr<PoolStore>(int room)>;
using Ask = std::function<QString(PoolStore&, const QString& ip)>;   // the account leased, or empty

// Runs `rooms` threads for `seconds`; each makes its store and asks for
// random PCs of its room, paced or as fast as it is answered.
Row RunRooms(const QString& label, bool paced, int rooms, double seconds, const MakeStore& make, const Ask& ask,
             Holders* holders, qint64 postmaster)
{
    Row row;
    row.store = label;
    row.load = paced ? QStringLiteral("paced") : QStringLiteral("capacity");
    row.rooms = rooms;
    std::mutex merge;
    std::atomic<int> ready{0}, finished{0};
    std::atomic<bool> go{false}, mayClose{false};
    std::atomic<qint64> none{0}, doubles{0};
    std::vector<std::thread> threads;
    Steady::time_point start;
    const auto interval = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / PacedPerRoom));
    for (int r = 0; r < rooms; ++r) {
        threads.emplace_back([&, r] {
            std::unique_ptr<PoolStore> store = make(r);
            std::mt19937 random(uint32_t(r) * 2654435761u + 1);
            std::vector<QString> holding(PCs);
            std::vector<double> micros;
            micros.reserve(paced ? size_t(seconds * PacedPerRoom) + 16 : 100000);
            ++ready;
            while (!go)
                std::this_thread::yield();
            const Steady::time_point stop = start + std::chrono::duration_cast<Steady::duration>(
                                                        std::chrono::duration<double>(seconds));
            // Paced rooms are spread over the interval, not all due at once.
            Steady::time_point due = start + interval * r / rooms;
            while ((paced ? due : Steady::now()) < stop) {
                if (paced)
                    std::this_thread::sleep_until(due);
                const int pc = int(random() % PCs);
                if (holders && !holding[pc].isEmpty())
                    holders->give(holding[pc]);
                const Steady::time_point t0 = paced ? due : Steady::now();
                const QString got = ask(*store, Ip(r, pc));
                micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
                due += interval;
                if (got.isEmpty()) {
                    ++none;
                    if (holders && !holding[pc].isEmpty())
                        holders->take(holding[pc], r * PCs + pc);   // kept what it had
                    continue;
                }
                if (holders && !holders->take(got, r * PCs + pc))
                    ++doubles;
                holding[pc] = got;
            }
            {
                std::lock_guard lock(merge);
                row.micros.insert(row.micros.end(), micros.begin(), micros.end());
            }
            // The connections stay until the server's CPU is read.
            ++finished;
            while (!mayClose)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    while (ready < rooms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double client0 = ProcessCpuSeconds();
    const double server0 = ServerCpuSeconds(postmaster);
    const double machine0 = MachineBusySeconds();
    start = Steady::now();
    go = true;
    while (finished < rooms)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    row.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    row.clientCpu = ProcessCpuSeconds() - client0;
    row.serverCpu = ServerCpuSeconds(postmaster) - server0;
    row.machineBusy = MachineBusySeconds() - machine0;
    mayClose = true;
    for (std::thread& t : threads)
        t.join();
    row.calls = qint64(row.micros.size());
    row.none = none;
    row.doubles = doubles;
    return row;
}

double Percentile(std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + qsizetype(i), v.end());
    return v[i];
}

void Print(Row row, bool* trusted)
{
    const QString offered = row.load == QLatin1String("paced")
        ? QString::number(int(row.rooms * PacedPerRoom)) + "/s" : QStringLiteral("max");
    if (row.none > 0 || row.doubles > 0) {
        std::printf("%-20s %5d %6s  not a figure: %lld of %lld calls got no lease, %lld double leases\n",
                    qPrintable(row.store), row.rooms, qPrintable(offered), (long long)row.none,
                    (long long)row.calls, (long long)row.doubles);
        *trusted = false;
        return;
    }
    const double perSecond = double(row.calls) / row.seconds;
    const double p50 = Percentile(row.micros, 0.50) / 1000.0;
    const double p99 = Percentile(row.micros, 0.99) / 1000.0;
    const double calls = double(std::max<qint64>(1, row.calls));
    // Cores the rest of the machine kept busy meanwhile (other people's work).
    const double others = std::max(0.0, row.machineBusy - row.clientCpu - row.serverCpu) / row.seconds;
    // CPU time comes in 10 ms ticks and includes the processes' idle work:
    // per call it means something only over many calls.
    const auto perCall = [&](double cpu) {
        return row.calls >= 2000 ? QString::number(cpu * 1e6 / calls, 'f', 0) : QStringLiteral("-");
    };
    std::printf("%-20s %5d %6s  %9.0f  %7.2f  %7.2f  %8s  %8s  %6lld  %6.2f\n", qPrintable(row.store), row.rooms,
                qPrintable(offered), perSecond, p50, p99, qPrintable(perCall(row.clientCpu)),
                qPrintable(perCall(row.serverCpu)), (long long)row.doubles, others);
    std::fflush(stdout);
}

// The statements that took the database's time in the last row: calls per
// lease, mean and share of the execution time.
void PrintStatements(PgConnection& admin, qint64 leases)
{
    PgResult top = admin.exec(
        "SELECT calls, total_exec_time / calls * 1000, total_exec_time / sum(total_exec_time) OVER () * 100, "
        "regexp_replace(query, '\\s+', ' ', 'g') FROM pg_stat_statements "
        "WHERE query NOT LIKE '%pg_stat_statements%' ORDER BY total_exec_time DESC LIMIT 8");
    for (int i = 0; i < top.rows(); ++i)
        std::printf("    %6.2f per lease  %8.1f us  %5.1f %%  %s\n", double(top.number(i, 0)) / double(std::max<qint64>(1, leases)),
                    top.text(i, 1).toDouble(), top.text(i, 2).toDouble(), qPrintable(top.text(i, 3).left(90)));
    std::fflush(stdout);
}

void WriteIniRoom(const QString& path, int room, int accounts)
{
    QByteArray text = "[Steam]\r\n";
    for (int i = 0; i < accounts; ++i)
        text += (ScrambleText(Account(room * 1000 + i), CodecKey) + QStringLiteral("_%1=").arg(i + 1)
                 + ScrambleText(QStringLiteral("pw%1").arg(i), CodecKey) + QStringLiteral("\r\n"))
                    .toLatin1();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The chain's pool: one Steam pool with enough accounts for every PC.
void FillSharedPool(PgConnection& admin, int accounts)
{
    admin.exec("TRUNCATE account_leases, cdkey_leases, last_use, accounts, cdkeys, pools, rooms CASCADE");
    admin.exec("INSERT INTO pools (name, name_key, kind) VALUES ('Steam', 'steam', 'account')");
    QStringList names, passwords;
    for (int i = 0; i < accounts; ++i) {
        names << QStringLiteral("\"%1_%2\"").arg(ScrambleText(Account(i), CodecKey)).arg(i + 1);
        passwords << QLatin1Char('"') + ScrambleText(QStringLiteral("pw%1").arg(i), CodecKey) + QLatin1Char('"');
    }
    admin.exec("INSERT INTO accounts (pool_id, entry_name, password) "
               "SELECT (SELECT id FROM pools WHERE name_key = 'steam'), n, p FROM unnest($1::text[], $2::text[]) AS t(n, p)",
               {QLatin1Char('{') + names.join(',') + QLatin1Char('}'), QLatin1Char('{') + passwords.join(',') + QLatin1Char('}')},
               120000);
    admin.exec("VACUUM ANALYZE accounts", {}, 120000);
    admin.exec("VACUUM ANALYZE account_leases", {}, 120000);
}

qint64 PostmasterPid(const QString& folder)
{
    QFile f(folder + "/data/postmaster.pid");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readLine().trimmed().toLongLong();
}

// A SIGINT or SIGTERM (a timeout, a Ctrl-C) ends the run as its end does:
// the throwaway database stopped, its folder removed. The signals are
// blocked in every thread and taken by one that only waits for them, so
// the stop runs outside a signal handler. Called before any other thread
// starts (they inherit the mask).
std::atomic<bool> Stopping{false};
std::string StopCommand;

void StopDatabaseOnSignal(const QString& folder)
{
    StopCommand = QStringLiteral("'%1' stop '%2'").arg(PgTestServer::script(), folder).toStdString();
    // The rooms and the main thread see the database go away while it
    // stops; what they throw then must not end the process before the
    // folder is gone. Any other error that ends the run stops it too.
    std::set_terminate([] {
        if (Stopping.exchange(true))
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        try {
            if (std::exception_ptr error = std::current_exception())
                std::rethrow_exception(error);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pellix_chain_bench: %s\n", qPrintable(ErrorMessage(error)));
        } catch (...) {
        }
        const int ignored = std::system(StopCommand.c_str());
        (void)ignored;
        std::abort();
    });
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::thread([endSignals] {
        int received = 0;
        if (sigwait(&endSignals, &received) != 0)
            return;
        if (Stopping.exchange(true))
            return;   // an error is stopping it already
        std::fprintf(stderr, "pellix_chain_bench: signal %d, stopping the database\n", received);
        const int ignored = std::system(StopCommand.c_str());
        (void)ignored;
        _exit(128 + received);
    }).detach();
}

QString LeaseAccount(PoolStore& store, const QString& ip)
{
    const std::optional<AccountLease> a = store.leaseAccount(ip, QStringLiteral("Steam"));
    return a ? a->id : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, QString(argv[1]).toDouble()) : 5.0;
    QList<int> roomCounts = {1, 10, 100};
    if (argc > 2) {
        roomCounts.clear();
        for (const QString& n : QString(argv[2]).split(','))
            roomCounts << n.toInt();
    }
    const QStringList rows = argc > 3 ? QString(argv[3]).split(',') : QStringList{"baseline", "ini", "shared"};
    const QStringList loads = argc > 4 ? QString(argv[4]).split(',') : QStringList{"paced", "capacity"};
    if (qEnvironmentVariableIsSet("PELLIX_BENCH_RATE"))
        PacedPerRoom = std::max(0.1, qEnvironmentVariable("PELLIX_BENCH_RATE").toDouble());
    SetDebugSink([](const QString&) {});   // the List.ini store's lines would measure the terminal

    const QString folder = QDir::tempPath() + "/pellix-chain-bench-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    StopDatabaseOnSignal(folder);
    std::unique_ptr<PgTestServer> server = PgTestServer::startOwn(folder);
    QString connection = server->connection();
    // Diagnosis only: the same run without waiting for the commit's flush to
    // disk, to tell the disk's share from the rest. Never for a real chain: a
    // crash would lose leases that PCs are using.
    const bool asyncCommit = qEnvironmentVariableIsSet("PELLIX_BENCH_ASYNC_COMMIT");
    if (asyncCommit)
        connection += QStringLiteral(" options='-c synchronous_commit=off'");
    {
        // Schema once, before the clocks run.
        PgPoolStore setup(PgPoolConfig{connection, "setup", 120, {}}, SystemClock::instance());
        if (!setup.connectNow())
            qFatal("no database: %s", qPrintable(setup.status().detail));
    }
    auto admin = PgConnection::open(PgConnectionString(connection));
    admin->setTimeout(120000);
    // Diagnosis: where the database's time goes, statement by statement
    // (those inside the lease function too).
    const bool statements = qEnvironmentVariableIsSet("PELLIX_BENCH_STATEMENTS");
    if (statements) {
        admin->exec("ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'");
        admin.reset();
        server->run("restart");
        admin = PgConnection::open(PgConnectionString(connection));
        admin->setTimeout(120000);
        admin->exec("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
        admin->exec("ALTER SYSTEM SET pg_stat_statements.track = 'all'");
        admin->exec("SELECT pg_reload_conf()");
    }

    const qint64 postmaster = PostmasterPid(folder);
    std::printf("Chain benchmark: account leases at the store interface; one thread, one store and one connection\n"
                "per room, %d PCs per room, each lease giving the PC's previous account back; %.0f s per row.\n"
                "paced: every room asks %.0f times a second, latency counted from when each request was due;\n"
                "capacity (max): every room asks again as soon as it is answered.\n"
                "PostgreSQL %s on a Unix socket here, %s.\n"
                "Every figure counts leases only: a call that got nothing spoils its row. %u cores. CPU per lease:\n"
                "this process (the rooms' side) and the database server's processes. others: cores the rest of\n"
                "the machine kept busy during the row (other work sharing it).\n\n",
                PCs, seconds, PacedPerRoom, qPrintable(admin->serverVersion()),
                asyncCommit ? "DIAGNOSIS: synchronous_commit off (commits do not wait for the disk)"
                            : "default durability (fsync and synchronous_commit on)",
                std::thread::hardware_concurrency());
    std::printf("%-20s %5s %6s  %9s  %7s  %7s  %8s  %8s  %6s  %6s\n", "store", "rooms", "asked", "leases/s", "p50 ms",
                "p99 ms", "us rooms", "us db", "double", "others");

    bool trusted = true;
    bool doubleFound = false;
    for (const QString& load : loads) {
        const bool paced = load == QLatin1String("paced");
        for (int rooms : roomCounts) {
            if (rows.contains("baseline")) {
                // The database's floor: one bare round trip per call.
                Row floor = RunRooms("baseline SELECT 1", paced, rooms, seconds,
                    [&](int) -> std::unique_ptr<PoolStore> {
                        auto store = std::make_unique<PgPoolStore>(PgPoolConfig{connection, "floor", 120, {}},
                                                                   SystemClock::instance());
                        store->connectNow();
                        return store;
                    },
                    [](PoolStore& store, const QString&) {
                        return static_cast<PgPoolStore&>(store).connection()->execPrepared("one", "SELECT 1").rows() == 1
                                   ? QStringLiteral("x") : QString();
                    },
                    nullptr, postmaster);
                Print(floor, &trusted);
            }
            if (rows.contains("ini")) {
                // Today's rooms: each its own List.ini, its own share of accounts.
                QTemporaryDir iniDir;
                for (int r = 0; r < rooms; ++r)
                    WriteIniRoom(iniDir.filePath(QStringLiteral("List%1.ini").arg(r)), r, int(PCs * Spare));
                Holders iniHolders;
                Row ini = RunRooms("List.ini (islands)", paced, rooms, seconds,
                    [&](int r) -> std::unique_ptr<PoolStore> {
                        return std::make_unique<IniPoolStore>(iniDir.filePath(QStringLiteral("List%1.ini").arg(r)),
                                                              SetupFile(iniDir.filePath("cdset.ini")),
                                                              SystemClock::instance());
                    },
                    &LeaseAccount, &iniHolders, 0);
                doubleFound = doubleFound || ini.doubles > 0;
                Print(ini, &trusted);
            }
            if (rows.contains("shared")) {
                // The chain: every room on the one shared pool.
                FillSharedPool(*admin, int(rooms * PCs * Spare));
                if (statements)
                    admin->exec("SELECT pg_stat_statements_reset()");
                Holders holders;
                Row shared = RunRooms("PostgreSQL (shared)", paced, rooms, seconds,
                    [&](int r) -> std::unique_ptr<PoolStore> {
                        auto store = std::make_unique<PgPoolStore>(
                            PgPoolConfig{connection, QStringLiteral("bench-room-%1").arg(r), 120, {}},
                            SystemClock::instance());
                        if (!store->connectNow())
                            qFatal("room %d cannot connect: %s", r, qPrintable(store->status().detail));
                        return store;
                    },
                    &LeaseAccount, &holders, postmaster);
                // The lease table must agree with what the PCs were told.
                const qint64 inTable = admin->exec("SELECT count(*) FROM account_leases").number(0, 0);
                if (inTable != qint64(holders.size())) {
                    std::printf("  the lease table holds %lld leases, the PCs were told of %zu\n",
                                (long long)inTable, holders.size());
                    shared.doubles += std::abs(inTable - qint64(holders.size()));
                }
                doubleFound = doubleFound || shared.doubles > 0;
                Print(shared, &trusted);
                if (statements)
                    PrintStatements(*admin, shared.calls);
            }
        }
    }
    if (qEnvironmentVariableIsSet("PELLIX_BENCH_PAUSE")) {
        // Diagnosis: the database stays up a while for a look at it.
        std::printf("database kept for %d s: %s\n", qEnvironmentVariableIntValue("PELLIX_BENCH_PAUSE"),
                    qPrintable(connection));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(qEnvironmentVariableIntValue("PELLIX_BENCH_PAUSE")));
    }
    std::printf("\nus rooms / us db: CPU microseconds per call of this process and of the database server.\n");
    if (doubleFound)
        std::printf("DOUBLE LEASES FOUND\n");
    if (!trusted)
        std::printf("Some rows are not figures (see above).\n");
    return doubleFound ? 2 : 0;
}
