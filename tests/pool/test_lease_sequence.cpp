#include "pool/LeaseTime.h"
#include "tests/pool/PoolTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <gtest/gtest.h>
#include <map>
#include <random>

// Thousands of mixed requests, releases, time-outs and operator edits,
// checked step by step against a plain model of who holds what.
namespace {

struct PoolKey {
    QString plain;
    bool flagged;
};

struct Model {
    std::map<QString, std::vector<PoolKey>> keyPools;          // game -> keys in file order
    std::map<QString, std::vector<QString>> accountPools;      // game -> entry names in file order
    QHash<QString, QString> keyLeases;                         // entry name -> ip
    std::map<QString, QHash<QString, QString>> accountLeases;  // game -> entry name -> ip
    QHash<QString, QDateTime> stamps;                          // ip -> lease time

    void release(const QString& ip, bool stampToo)
    {
        for (auto it = keyLeases.begin(); it != keyLeases.end();)
            it = it.value() == ip ? keyLeases.erase(it) : std::next(it);
        for (auto& [game, leases] : accountLeases)
            for (auto it = leases.begin(); it != leases.end();)
                it = it.value() == ip ? leases.erase(it) : std::next(it);
        if (stampToo)
            stamps.remove(ip);
    }
    QStringList usableKeys(const QString& game) const
    {
        QStringList usable;
        for (const PoolKey& k : keyPools.at(game))
            if (k.flagged && !keyLeases.contains(S(k.plain)) && KeyPool::isValidKeyLine(game, k.plain))
                usable.append(k.plain);
        return usable;
    }
};

QString Key(const QString& prefix, int i, int length)
{
    QString raw = QStringLiteral("%1%2").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
    raw = raw.leftJustified(length, QLatin1Char('Q'));
    QString grouped;
    for (int p = 0; p < raw.size(); p += 4)
        grouped += (p ? "-" : "") + raw.mid(p, 4);
    return grouped;
}

} // namespace

TEST(LeaseSequence, NeverLendsWhatAnotherClientHoldsAndTheFileAlwaysParses)
{
    // Flushes to disk are not what this test is about; a memory-backed
    // folder keeps thousands of commits quick where one is at hand.
    // With an event loop the pool parses List.ini ahead for the next
    // request; the steps below let that happen before about half of them.
    static int argc = 1;
    static char name[] = "test_pool";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    PoolFixture fx(PoolFixture::Storage::PreferMemory);
    QuietDebugLog quiet;
    Model model;
    std::mt19937 rng(7);
    auto chance = [&](int percent) { return int(rng() % 100) < percent; };

    const QString shared = Key("SHRD", 0, 16);
    model.keyPools["Diablo2"] = {{shared, true}, {Key("D2BAD", 1, 20), true}};
    for (int i = 0; i < 10; ++i)
        model.keyPools["Diablo2"].push_back({Key("D2B", i, 16), i != 3});
    model.keyPools["Diablo2_Exp"] = {{shared, true}};
    for (int i = 0; i < 8; ++i)
        model.keyPools["Diablo2_Exp"].push_back({Key("D2X", i, 26), true});
    for (int i = 0; i < 6; ++i) {
        model.keyPools["WarCraft3"].push_back({Key("W3B", i, 26), true});
        model.keyPools["WarCraft3_Exp"].push_back({Key("W3X", i, 26), true});
    }
    for (int i = 0; i < 6; ++i)
        model.accountPools["Steam"].push_back(S(QStringLiteral("steam%1").arg(i)) + (i % 2 ? QStringLiteral("_%1").arg(900 + i) : ""));
    for (int i = 0; i < 3; ++i)
        model.accountPools[QStringLiteral("넷플릭스")].push_back(S(QStringLiteral("nf%1").arg(i)) + QStringLiteral("_%1").arg(i));

    QString text;
    for (const auto& [game, keys] : model.keyPools) {
        text += "[" + game + "]\n";
        for (const PoolKey& k : keys)
            text += S(k.plain) + (k.flagged ? "=1\n" : "=0\n");
    }
    for (const auto& [game, names] : model.accountPools) {
        text += "[" + game + "]\n";
        for (const QString& name : names)
            text += name + "=" + S("pw-" + name.left(6)) + "\n";
    }
    fx.writeList(text, FileEncoding::Utf16Le);
    constexpr int kLimitHours = 3;
    bool random = true;
    fx.writeSetup(random, true, kLimitHours);

    QStringList ips;
    for (int i = 1; i <= 12; ++i)
        ips << QStringLiteral("10.0.0.%1").arg(i);
    ips << "1" << "10.0.0.100";

    auto pickKey = [&](PoolFile& tx, const QString& game, const QString& ip) -> QString {
        const QStringList usable = model.usableKeys(game);
        const QString key = fx.pool->leaseKeyPair(tx, game);
        if (key.isEmpty()) {
            EXPECT_TRUE(usable.isEmpty()) << game.toStdString() << " had a usable key";
        } else {
            EXPECT_FALSE(model.keyLeases.contains(S(key))) << key.toStdString() << " is held by " << model.keyLeases.value(S(key)).toStdString() << ", handed to " << ip.toStdString();
            EXPECT_TRUE(usable.contains(key)) << key.toStdString();
            if (!random && !usable.isEmpty()) {
                EXPECT_EQ(key, usable.first());
            }
        }
        return key;
    };
    auto pairRequest = [&](const QString& ip, const QString& base, const QString& exp, bool sweepFirst) {
        PoolFile tx = fx.pool->open();
        if (sweepFirst) {
            fx.pool->releaseAccountsOf(tx, ip);
            model.release(ip, true);
        }
        const QString a = pickKey(tx, base, ip);
        const QString b = a.isEmpty() ? QString() : pickKey(tx, exp, ip);
        if (!a.isEmpty() && !b.isEmpty()) {
            fx.pool->recordKeyLease(tx, base, S(a), ip);
            fx.pool->recordKeyLease(tx, exp, S(b), ip);
            model.keyLeases[S(a)] = ip;
            model.keyLeases[S(b)] = ip;
        }
        fx.pool->commit(tx);
    };
    auto accountRequest = [&](const QString& ip, const QString& game) {
        PoolFile tx = fx.pool->open();
        QString id, pass, uniq;
        const bool found = fx.pool->leaseAccount(tx, game, id, pass, uniq);
        QString firstFree;
        for (const QString& name : model.accountPools.at(game))
            if (!model.accountLeases[game].contains(name)) {
                firstFree = name;
                break;
            }
        EXPECT_EQ(found, !firstFree.isEmpty());
        if (found) {
            const QString name = uniq.isEmpty() ? S(id) : S(id) + "_" + uniq;
            EXPECT_EQ(name, firstFree);
            EXPECT_EQ(pass, "pw-" + name.left(6));
            EXPECT_FALSE(model.accountLeases[game].contains(name)) << "account handed to " << ip.toStdString() << " while held";
            fx.pool->recordAccountLease(tx, game, name, ip);
            model.release(ip, true);
            model.accountLeases[game][name] = ip;
            model.stamps[ip] = fx.clock.now;
        }
        fx.pool->commit(tx);
    };
    auto verifyFile = [&](int step) {
        const IniFile ini = fx.reload();
        ASSERT_TRUE(ini.existedOnLoad());
        ASSERT_EQ(ini.encoding(), IniFile::Encoding::Utf16Le);
        QHash<QString, QString> keyLeases;
        for (const QString& name : ini.keyNames("UseCdkey"))
            keyLeases[name] = ini.readString("UseCdkey", name);
        ASSERT_EQ(keyLeases, model.keyLeases) << "step " << step;
        for (const auto& [game, names] : model.accountPools) {
            QHash<QString, QString> leases;
            for (const QString& name : ini.keyNames("Use" + game))
                leases[name] = ini.readString("Use" + game, name);
            ASSERT_EQ(leases, model.accountLeases[game]) << "step " << step << " " << game.toStdString();
            ASSERT_EQ(ini.keyNames(game), QStringList(names.begin(), names.end()));
        }
        QSet<QString> stamped;
        for (const QString& ip : ini.keyNames("ID_UseTime")) {
            stamped.insert(ip);
            ASSERT_EQ(ParseLeaseTime(ini.readString("ID_UseTime", ip)), model.stamps.value(ip)) << ip.toStdString();
        }
        ASSERT_EQ(stamped, QSet<QString>(model.stamps.keyBegin(), model.stamps.keyEnd())) << "step " << step;
        for (const auto& [game, keys] : model.keyPools)
            ASSERT_EQ(ini.keyNames(game).size(), qsizetype(keys.size()));
    };

    int leasesGiven = 0, timeOuts = 0;
    for (int step = 0; step < 4000; ++step) {
        if (chance(50))
            QCoreApplication::sendPostedEvents();
        const QString ip = ips.at(int(rng() % ips.size()));
        const int what = int(rng() % 100);
        const int keyLeasesBefore = int(model.keyLeases.size());
        if (what < 25) {
            pairRequest(ip, "Diablo2", "Diablo2_Exp", false);
        } else if (what < 40) {
            pairRequest(ip, "WarCraft3", "WarCraft3_Exp", true);
        } else if (what < 60) {
            accountRequest(ip, chance(70) ? QStringLiteral("Steam") : QStringLiteral("넷플릭스"));
        } else if (what < 75) {
            // "clear_cdkey" or a silent client: both release everything.
            PoolFile tx = fx.pool->open();
            fx.pool->releaseKeysOf(tx, ip);
            fx.pool->releaseAccountsOf(tx, ip);
            fx.pool->commit(tx);
            model.release(ip, true);
        } else if (what < 90) {
            fx.clock.now = fx.clock.now.addSecs(qint64(rng() % 90) * 60);
            const QDateTime now = fx.clock.now;
            for (const QString& client : QStringList(model.stamps.keys()))
                if (LeaseAgeHours(model.stamps.value(client), now) > kLimitHours) {
                    model.release(client, true);
                    ++timeOuts;
                }
            fx.pool->sweepTimedOutLeases();
        } else if (what < 97) {
            // The operator holds a key back or lets it go; its lease stays.
            auto& keys = model.keyPools[what % 2 ? "Diablo2" : "Diablo2_Exp"];
            PoolKey& k = keys[rng() % keys.size()];
            k.flagged = !k.flagged;
            const QString game = what % 2 ? "Diablo2" : "Diablo2_Exp";
            if (chance(50)) {
                fx.pool->transact([&](PoolFile& tx) { tx.ini().writeString(game, S(k.plain), k.flagged ? "1" : "0"); });
            } else {
                // By hand in a text editor, while the server runs: the file
                // keeps its length, and a parse made before must not be used.
                const QByteArray before = fx.listBytes();
                QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(before.constData() + 2),
                                                  (before.size() - 2) / 2);
                const QString line = "\r\n" + S(k.plain) + "=";
                const qsizetype at = text.indexOf(line + (k.flagged ? "0\r\n" : "1\r\n"),
                                                  text.indexOf("[" + game + "]\r\n"));
                ASSERT_GE(at, 0) << k.plain.toStdString();
                text[at + line.size()] = QLatin1Char(k.flagged ? '1' : '0');
                QFile f(fx.listPath);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(before.left(2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
            }
        } else {
            random = !random;
            fx.writeSetup(random, true, kLimitHours);
        }
        leasesGiven += int(model.keyLeases.size()) > keyLeasesBefore;
        verifyFile(step);
        if (HasFatalFailure() || HasFailure())
            FAIL() << "diverged at step " << step;
    }
    // The run really exercised leases and time-outs.
    EXPECT_GT(leasesGiven, 100);
    EXPECT_GT(timeOuts, 20);
}
