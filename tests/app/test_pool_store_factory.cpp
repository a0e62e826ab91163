// The store a room's settings choose at start.
#include "app/PoolStoreFactory.h"
#include "common/ProcessState.h"
#include "pool/IniPoolStore.h"
#include "pool/UnavailablePoolStore.h"
#include "pool/postgres/PgPoolStore.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

TEST(PoolStoreFactory, TheSettingsChooseTheStoreAndBadOnesServeNothing)
{
    struct Case {
        const char* name;
        QByteArray setup;               // cdset.ini; empty: none
        const char* kind;               // "ini", "postgresql", "unavailable"
        const char* line;               // a piece of the debug line; empty: none expected
    };
    const Case cases[] = {
        {"no cdset.ini: the room's List.ini", "", "ini", ""},
        {"only the operator's settings", "[setup]\r\nrandom_key=0\r\n", "ini", ""},
        {"the shared pool", "[pool]\r\nstore=postgresql\r\nconnection=host=/nonexistent dbname=x\r\nroom=gangnam\r\n",
         "postgresql", ""},
        {"a typo in the store", "[pool]\r\nstore=postgre\r\nconnection=host=x\r\nroom=gangnam\r\n", "unavailable",
         "unknown pool store 'postgre'"},
        {"no room", "[pool]\r\nstore=postgresql\r\nconnection=host=x\r\n", "unavailable", "no \"room\""},
        {"a connection string libpq cannot read", "[pool]\r\nstore=postgresql\r\nconnection=host\r\nroom=r\r\n",
         "unavailable", "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        if (!c.setup.isEmpty())
            dir.write("cdset.ini", c.setup);
        ProcessState state;
        state.exePath = dir.path() + QLatin1Char('/');
        DebugCapture log;
        FakeClock clock;
        std::unique_ptr<PoolStore> store(MakePoolStore(state, clock, nullptr));
        const QString kind = dynamic_cast<IniPoolStore*>(store.get())        ? "ini"
                             : dynamic_cast<PgPoolStore*>(store.get())       ? "postgresql"
                             : dynamic_cast<UnavailablePoolStore*>(store.get()) ? "unavailable"
                                                                             : "?";
        EXPECT_EQ(kind, c.kind);
        if (*c.line) {
            EXPECT_FALSE(log.lines().filter(QString::fromUtf8(c.line)).isEmpty()) << log.lines().join("\n").toStdString();
            EXPECT_FALSE(store->leaseAccount("10.0.0.2", "Steam"));
            EXPECT_FALSE(store->status().available);
            EXPECT_EQ(store->status().word, "pool settings invalid");
            EXPECT_THROW(store->addAccount("Steam", "u", "p", 1), PellixError);
        }
        EXPECT_FALSE(QFile::exists(dir.file("List.ini"))) << "nothing is written at start";
    }
}
