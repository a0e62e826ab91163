/*
 * Checks ReadPoolSettings against a table of INI contents, each written to a fresh TempFolder as
 * cdset.ini, or not written at all. Every case checks four results: the chosen store, the problem
 * text, staleSeconds and requireSynchronous. A problem is matched as a piece of the text, so
 * wording around it may change without breaking the test.
 */
#include "settings/PoolSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(PoolSettings, TheSectionChoosesTheStoreAndSaysWhatIsMissing)
{
    using Store = PoolSettings::Store;
    struct Case {
        const char* content;
        Store store;
        const char* problem;   // a piece of the problem text; empty: none
        // The defaults let most cases state only content, store and problem, and expect the
        // default stale time with no synchronous requirement.
        int staleSeconds = PoolSettings::DefaultStaleSeconds;
        bool requireSynchronous = false;
    };
    // As the cases show, a missing file, a file without a pool section, and store=ini all give
    // ListIni with no problem. Section and key names ignore letter case, and a blank room counts
    // as missing. stale_seconds=1 is raised to MinStaleSeconds, while a non-number such as "soon"
    // gives the default with no problem.
    const Case cases[] = {
        {nullptr, Store::ListIni, ""},
        {"[setup]\nrandom_key=0\n", Store::ListIni, ""},
        {"[pool]\nstore=ini\nconnection=host=x\n", Store::ListIni, ""},
        {"[pool]\nstore=PostgreSQL\nconnection=host=db dbname=pellix\nroom=gangnam\n", Store::PostgreSql, ""},
        {"[POOL]\nSTORE=postgres\nCONNECTION=host=db\nROOM=gangnam\nstale_seconds=300\n", Store::PostgreSql, "", 300},
        {"[pool]\nstore=postgresql\nroom=gangnam\n", Store::PostgreSql, "no \"connection\""},
        {"[pool]\nstore=postgresql\nconnection=host=db\n", Store::PostgreSql, "no \"room\""},
        {"[pool]\nstore=postgresql\nconnection=host=db\nroom=  \n", Store::PostgreSql, "no \"room\""},
        {"[pool]\nstore=postgre\n", Store::Unknown, "unknown pool store 'postgre'"},
        {"[pool]\nstore=postgresql\nconnection=host=db\nroom=r\nstale_seconds=1\n", Store::PostgreSql, "",
         PoolSettings::MinStaleSeconds},
        {"[pool]\nstore=postgresql\nconnection=host=db\nroom=r\nstale_seconds=soon\n", Store::PostgreSql, ""},
        {"[pool]\nstore=postgresql\nconnection=host=a,b\nroom=r\nrequire_synchronous=1\n", Store::PostgreSql, "",
         PoolSettings::DefaultStaleSeconds, true},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        // A null content leaves the folder empty, so the reader gets a path to a file that does
        // not exist.
        if (c.content)
            dir.write("cdset.ini", c.content);
        const PoolSettings settings = ReadPoolSettings(dir.file("cdset.ini"));
        const char* label = c.content ? c.content : "(no file)";
        EXPECT_EQ(settings.store, c.store) << label;
        // An empty problem string means the case expects no problem at all, not a problem that
        // contains nothing.
        if (*c.problem) {
            EXPECT_TRUE(settings.problem().contains(QString::fromUtf8(c.problem))) << label << settings.problem().toStdString();
        } else {
            EXPECT_TRUE(settings.problem().isEmpty()) << label << settings.problem().toStdString();
        }
        EXPECT_EQ(settings.staleSeconds, c.staleSeconds) << label;
        EXPECT_EQ(settings.requireSynchronous, c.requireSynchronous) << label;
    }
}
