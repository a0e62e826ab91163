#include "pool/PoolFileAhead.h"
#include "tests/pool/PoolTestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

// A parse made ahead of time must never show an operation anything but what
// List.ini holds when the operation opens it: a stale view would hand out
// a key that is leased, or lose an operator's edit on the next save.
TEST(PoolFileAhead, OpenShowsWhatTheFileHoldsNow)
{
    const QByteArray original = "[Steam]\r\nAAAA_1=BBBB\r\n[UseSteam]\r\nAAAA_1=10.0.0.1\r\n";
    struct Case {
        const char* name;
        bool prepare;
        std::function<void(PoolFixture&)> between;   // after prepare(), before open()
    };
    auto write = [](const QByteArray& bytes) {
        return [bytes](PoolFixture& fx) {
            QFile f(fx.listPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
    };
    const Case cases[] = {
        {"unchanged, prepared", true, [](PoolFixture&) {}},
        {"unchanged, not prepared", false, [](PoolFixture&) {}},
        {"lease released by an edit of the same length", true,
         write("[Steam]\r\nAAAA_1=BBBB\r\n[UseSteam]\r\nAAAA_1=10.0.0.9\r\n")},
        {"file grown", true, write(original + "[UseCdkey]\r\nCCCC=10.0.0.2\r\n")},
        {"file removed", true, [](PoolFixture& fx) { QFile::remove(fx.listPath); }},
        {"a folder where the file should be", true,
         [](PoolFixture& fx) {
             QFile::remove(fx.listPath);
             QDir().mkdir(fx.listPath);
         }},
        {"file created after a prepare that found none", true,
         [&](PoolFixture& fx) {
             QFile::remove(fx.listPath);
             PoolFileAhead(fx.listPath).prepare();
             write(original)(fx);
         }},
    };
    for (const Case& c : cases) {
        PoolFixture fx;
        write(original)(fx);
        PoolFileAhead ahead(fx.listPath);
        if (c.prepare)
            ahead.prepare();
        c.between(fx);
        const PoolFile fresh(fx.listPath);   // the plain load, for comparison
        const PoolFile file = ahead.open();
        EXPECT_EQ(file.exists(), fresh.exists()) << c.name;
        EXPECT_EQ(file.ini().serialize(), fresh.ini().serialize()) << c.name;
        EXPECT_EQ(file.ini().serialize(), fresh.exists() ? fx.listBytes() : QByteArray()) << c.name;
        EXPECT_FALSE(file.isModified()) << c.name;
    }
}

TEST(PoolFileAhead, ChangesOfAnOperationThatWasNotCommittedNeverReachTheNextOne)
{
    PoolFixture fx;
    fx.writeList("[Steam]\nAAAA_1=BBBB\n");
    PoolFileAhead ahead(fx.listPath);
    for (bool prepareBetween : {false, true}) {
        ahead.prepare();
        {
            PoolFile failed = ahead.open();
            failed.ini().writeString("UseSteam", "AAAA_1", "10.0.0.1");   // and then the save failed
        }
        if (prepareBetween)
            ahead.prepare();
        const PoolFile next = ahead.open();
        EXPECT_EQ(next.ini().readString("UseSteam", "AAAA_1"), "") << prepareBetween;
        EXPECT_EQ(next.ini().serialize(), fx.listBytes()) << prepareBetween;
    }
}

// After a save or a read the file is parsed again only when it changed, and
// an edit by hand between two operations is seen: right after the save
// (within the filesystem clock's tick, where the stamp cannot tell) and
// later (where it can).
TEST(PoolFileAhead, ParsesOnlyAFileThatChangedAndSeesAnEditByHand)
{
    const auto inPlace = [](PoolFixture& fx, const QByteArray& bytes) {
        QFile f(fx.listPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));   // the same file, rewritten
        f.write(bytes);
    };
    const QByteArray sameLength = "[Steam]\r\nAAAA_1=BBBB\r\n[UseSteam]\r\nAAAA_1=10.0.0.9\r\n";
    struct Case {
        const char* name;
        bool afterTheTick;   // the idle look has taken a stamp it can trust
        std::function<void(PoolFixture&)> edit;
        bool edited;
    };
    const Case cases[] = {
        {"no edit, right after the save", false, [](PoolFixture&) {}, false},
        {"no edit, after the tick", true, [](PoolFixture&) {}, false},
        {"an edit of the same length, right after the save", false, [&](PoolFixture& fx) { inPlace(fx, sameLength); },
         true},
        {"an edit of the same length, after the tick", true, [&](PoolFixture& fx) { inPlace(fx, sameLength); }, true},
        {"the file replaced", true, [](PoolFixture& fx) { fx.writeList("[Steam]\nCCCC_2=DDDD\n"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoolFixture fx;
        fx.writeList("[Steam]\nAAAA_1=BBBB\n[UseSteam]\n");
        PoolFileAhead ahead(fx.listPath);
        {
            PoolFile saved = ahead.open();
            saved.ini().writeString("UseSteam", "AAAA_1", "10.0.0.1");
            saved.commit();
            ahead.retire(std::move(saved));
        }
        if (c.afterTheTick) {
            QThread::msleep(30);
            ahead.prepare();
            EXPECT_FALSE(ahead.awaitsTick());
        }
        const int parses = ahead.parseCount();
        c.edit(fx);
        const PoolFile next = ahead.open();
        EXPECT_EQ(next.ini().serialize(), fx.listBytes());
        EXPECT_EQ(ahead.parseCount() - parses, c.edited ? 1 : 0);
    }
}
