/*
 * Builds each kind of pool store on a fresh, empty pool so one set of cases can run against all of
 * them: a List.ini store in the temporary folder, or a PostgreSQL store on a test database of a
 * shared server. StoreKinds pairs each kind with a factory that yields null, with a reason, when
 * the store cannot run.
 */
#include "tests/pool/StoreUnderTest.h"
#include "common/IniFile.h"
#include "pool/IniPoolStore.h"
#include "pool/postgres/PgPoolStore.h"
#include "tests/support/PgTestServer.h"

void StoreUnderTest::writeSetup(bool randomKey, bool checkUseTimeout, int timeoutHour) const
{
    IniFile ini(setupPath());
    ini.writeBool(QStringLiteral("setup"), QStringLiteral("random_key"), randomKey);
    ini.writeBool(QStringLiteral("setup"), QStringLiteral("check_use_timeout"), checkUseTimeout);
    ini.writeInteger(QStringLiteral("setup"), QStringLiteral("timeout_hour"), timeoutHour);
    ini.save(true);
}

namespace {

class IniStoreUnderTest final : public StoreUnderTest {
public:
    IniStoreUnderTest()
        : store_(dir.filePath(QStringLiteral("List.ini")), SetupFile(setupPath()), clock)
    {
    }
    PoolStore& store() override { return store_; }
    QString room() const override { return {}; }

private:
    IniPoolStore store_;
};

class PgStoreUnderTest final : public StoreUnderTest {
public:
    explicit PgStoreUnderTest(PgTestServer& server) : database_(server)
    {
        PgPoolConfig config;
        config.connection = database_.connection();
        config.room = QStringLiteral("room-a");
        config.setupPath = setupPath();
        store_ = std::make_unique<PgPoolStore>(config, clock);
        // A store that cannot connect fails construction by throwing, so no case runs on a store
        // without a database.
        if (!store_->connectNow())
            throw std::runtime_error("the test database cannot be reached");
    }
    PoolStore& store() override { return *store_; }
    QString room() const override { return QStringLiteral("room-a"); }

private:
    PgTestDatabase database_;
    std::unique_ptr<PgPoolStore> store_;
};

} // namespace

std::vector<StoreKind> StoreKinds()
{
    return {
        {"ListIni", [](std::string&) -> std::unique_ptr<StoreUnderTest> { return std::make_unique<IniStoreUnderTest>(); }},
        {"PostgreSQL",
         [](std::string& whyNot) -> std::unique_ptr<StoreUnderTest> {
             QString why;
             // A null server means PostgreSQL is not available here; the reason goes to whyNot and
             // the factory yields null so the caller can skip the case.
             PgTestServer* server = PgTestServer::shared(&why);
             if (!server) {
                 whyNot = why.toStdString();
                 return nullptr;
             }
             return std::make_unique<PgStoreUnderTest>(*server);
         }},
    };
}
