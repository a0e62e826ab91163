// A room's List.ini into the shared pool and back: nothing lost, every
// duplicate and every entry left behind reported.
#include "common/AnsiCodec.h"
#include "common/IniFile.h"
#include "common/ScrambleCodec.h"
#include "pool/postgres/PgImport.h"
#include "pool/postgres/PgPoolStore.h"
#include "pool/postgres/PgRoomList.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace {

QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

const QString K1 = "1111-2222-3333-4444", K2 = "AAAA-2222-3333-4444", K3 = "BBBB-2222-3333-4444";
const QString X1 = "5555-2222-3333-4444", X2 = "CCCC-2222-3333-4444";

// A busy room's file: 10.0.0.2 holds a Diablo II pair and a Steam account.
QString RoomFile()
{
    return "[Diablo2]\n" + S(K1) + "=1\n" + S(K2) + "=0\n" + S(K3) + "=1\n"
         + "[Diablo2_Exp]\n" + S(X1) + "=1\n" + S(X2) + "=1\n"
         + "[Steam]\n" + S("user1") + "_11=" + S("pw1") + "\n" + S("user2") + "_22=" + S("pw2") + "\n"
         + "[넷플릭스]\n" + S("viewer") + "=" + S("pw3") + "\n"
         + "[UseCdkey]\n" + S(K1) + "=10.0.0.2\n" + S(X1) + "=10.0.0.2\n"
         + "[Diablo2_LastUseCdkey]\n" + S(K1) + "=10.0.0.2\n"
         + "[Diablo2_Exp_LastUseCdkey]\n" + S(X1) + "=10.0.0.2\n"
         + "[UseSteam]\n" + S("user2") + "_22=10.0.0.2\n"
         + "[ID_UseTime]\n10.0.0.2=2026-12-12 09:30:00\n";
}

// The file as a room's server keeps it: CP949, CRLF.
QByteArray FileBytes(const QString& text)
{
    QString crlf = text;
    crlf.replace("\n", "\r\n");
    return ToAnsi(crlf);
}

IniFile Ini(const QString& text)
{
    return IniFile::fromBytes(FileBytes(text));
}

using Sections = std::map<QString, std::map<QString, QString>>;

Sections Contents(const IniFile& ini)
{
    Sections out;
    for (const IniFile::SectionView& s : ini.contents())
        for (const IniFile::Entry& e : s.entries)
            out[s.name][e.name] = e.value;
    return out;
}

class PgImportTest : public testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        server_ = PgTestServer::shared(&why);
        if (!server_)
            GTEST_SKIP() << why.toStdString();
        database_ = std::make_unique<PgTestDatabase>(*server_);
    }

    std::unique_ptr<PgPoolStore> room(const QString& name)
    {
        auto store = std::make_unique<PgPoolStore>(PgPoolConfig{database_->connection(), name, 120, {}}, clock_);
        EXPECT_TRUE(store->connectNow());
        return store;
    }

    PgTestServer* server_ = nullptr;
    std::unique_ptr<PgTestDatabase> database_;
    FakeClock clock_;
    DebugCapture quiet_;
};

TEST_F(PgImportTest, ARoomsFileComesBackWhole)
{
    auto gangnam = room("gangnam");
    const ImportReport report = ImportRoomList(*gangnam->connection(), "gangnam", Ini(RoomFile()), false);
    EXPECT_TRUE(report.complete()) << report.text("gangnam").toStdString();
    EXPECT_EQ(report.keys, 5);
    EXPECT_EQ(report.accounts, 3);
    EXPECT_EQ(report.keyLeases, 2);
    EXPECT_EQ(report.accountLeases, 1);
    EXPECT_EQ(report.stamps, 1);
    EXPECT_EQ(report.lastUses, 2);
    EXPECT_TRUE(report.duplicates.isEmpty());
    EXPECT_EQ(Contents(ReadRoomList(*gangnam->connection(), gangnam->roomId())), Contents(Ini(RoomFile())));

    // The PC keeps what it holds: nobody else gets its keys or account, and
    // its room's release frees them.
    EXPECT_EQ(gangnam->leaseKeyPair("10.0.0.3", KeyPairGame::Diablo2)->base, K3);
    EXPECT_EQ(gangnam->leaseAccount("10.0.0.4", "Steam")->id, "user1");
    EXPECT_FALSE(gangnam->leaseAccount("10.0.0.5", "steam"));
    gangnam->releaseClient("10.0.0.2", LeaseReason::ClientRelease);
    EXPECT_EQ(gangnam->leaseAccount("10.0.0.5", "Steam")->id, "user2");
}

TEST_F(PgImportTest, DuplicatesAndWhatCannotBeTakenAreReported)
{
    struct Case {
        const char* name;
        QString before;          // imported first, by room gangnam ("" for none)
        QString file;            // then imported by room hongdae
        int keys, accounts, keyLeases, accountLeases;
        QStringList duplicates;  // pieces of the report's lines, in order
        QStringList notImported;
    };
    const Case cases[] = {
        {"the same file twice: everything already there", RoomFile(), RoomFile(), 0, 0, 0, 0,
         {"Diablo2: key 1111***********4444", "Diablo2: key AAAA", "Diablo2: key BBBB", "Diablo2_Exp: key 5555",
          "Diablo2_Exp: key CCCC", "Steam: account user1", "Steam: account user2", "넷플릭스: account viewer"},
         {"UseCdkey: lease of key 1111***********4444 to 10.0.0.2: held in room gangnam by 10.0.0.2",
          "UseCdkey: lease of key 5555***********4444 to 10.0.0.2: held in room gangnam by 10.0.0.2",
          "UseSteam: lease of account entry " + S("user2") + "_22 to 10.0.0.2: held in room gangnam by 10.0.0.2"}},
        {"one login under another number is the same account",
         "[Steam]\n" + S("user1") + "_11=" + S("pw1") + "\n",
         "[Steam]\n" + S("user1") + "_99=" + S("other") + "\n" + S("user3") + "_5=" + S("pw3") + "\n"
             + "[UseSteam]\n" + S("user1") + "_99=10.0.0.7\n",
         0, 1, 0, 1, {"Steam: account user1 (another password here; the pool's is kept)"}, {}},
        {"entries the room could never use",
         "",
         "[Diablo2]\nZZ12=1\n" + S(K1) + "=1\n[StarCraft]\n" + S("1234567890123") + "=1\n"
             + "[Steam]\nXY_1=" + S("p") + "\n" + S("ok") + "_2=nothex\n"
             + "[UseCdkey]\n" + S(K2) + "=10.0.0.9\n[ID_UseTime]\n10.0.0.9=yesterday\n",
         1, 0, 0, 0, {},
         {"Diablo2: entry ZZ12: '$ZZ' is not a valid integer value", "StarCraft: 1 entries: no request is ever served",
          "Steam: entry XY_1: '$XY'", "Steam: entry " + S("ok") + "_2: '$no'",
          "ID_UseTime: 10.0.0.9: 'yesterday' is not a valid date",
          "UseCdkey: lease of key AAAA***********4444 to 10.0.0.9: the key is in no pool"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto gangnam = room("gangnam");
        auto hongdae = room("hongdae");
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(ImportRoomList(*gangnam->connection(), "gangnam", Ini(c.before), false).complete());
        }
        const ImportReport r = ImportRoomList(*hongdae->connection(), "hongdae", Ini(c.file), false);
        const std::string text = r.text("hongdae").toStdString();
        EXPECT_EQ(r.keys, c.keys) << text;
        EXPECT_EQ(r.accounts, c.accounts) << text;
        EXPECT_EQ(r.keyLeases, c.keyLeases) << text;
        EXPECT_EQ(r.accountLeases, c.accountLeases) << text;
        auto matches = [](const QStringList& got, const QStringList& pieces) {
            if (got.size() != pieces.size())
                return false;
            for (qsizetype i = 0; i < got.size(); ++i)
                if (!got[i].startsWith(pieces[i]))
                    return false;
            return true;
        };
        EXPECT_TRUE(matches(r.duplicates, c.duplicates)) << text;
        EXPECT_TRUE(matches(r.notImported, c.notImported)) << text;
    }
}

TEST_F(PgImportTest, ADryRunChangesNothing)
{
    auto gangnam = room("gangnam");
    const ImportReport report = ImportRoomList(*gangnam->connection(), "gangnam", Ini(RoomFile()), true);
    EXPECT_EQ(report.keys, 5);
    EXPECT_EQ(database_->admin().exec("SELECT count(*) FROM pools").number(0, 0), 0);
    EXPECT_TRUE(gangnam->cdkeyRows("Diablo2").rows.empty());
}

TEST_F(PgImportTest, TheToolImportsAndExportsWithTheRoomsSettings)
{
    TempFolder dir;
    dir.write("List.ini", FileBytes(RoomFile()));
    dir.write("cdset.ini", ("[pool]\r\nstore=postgresql\r\nconnection=" + database_->connection()
                            + " password=NotThis1\r\nroom=gangnam\r\n").toUtf8());
    auto run = [&](const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(PELLIX_POOL_TOOL, args);
        p.waitForFinished(60000);
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    QString out, err;
    EXPECT_EQ(run({"import", "List.ini", "--dry-run"}, &out), 0);
    EXPECT_TRUE(out.contains("Dry run: nothing was changed.")) << out.toStdString();
    EXPECT_EQ(run({"import", "List.ini"}, &out, &err), 0) << err.toStdString();
    EXPECT_TRUE(out.startsWith("Room gangnam: 5 new keys, 3 new accounts")) << out.toStdString();
    EXPECT_TRUE(err.contains("holds a password; it is not used")) << err.toStdString();
    EXPECT_FALSE(err.contains("NotThis1"));
    EXPECT_EQ(run({"import", "List.ini"}, &out), 0);
    EXPECT_TRUE(out.contains("Already in the shared pool, left as they are (11):")) << out.toStdString();
    dir.write("Odd.ini", FileBytes("[Diablo2]\nZZ12=1\n"));
    EXPECT_EQ(run({"import", "Odd.ini"}, &out), 3);
    EXPECT_TRUE(out.contains("Diablo2: entry ZZ12: ")) << out.toStdString();

    EXPECT_EQ(run({"export", "List.ini"}, nullptr, &err), 1);
    EXPECT_TRUE(err.contains("exists; --force replaces it"));
    EXPECT_EQ(run({"export", "Back.ini"}), 0);
    EXPECT_EQ(Contents(IniFile(dir.file("Back.ini"))), Contents(Ini(RoomFile())));
    EXPECT_EQ(run({"import"}, nullptr, &err), 1);
}

} // namespace
