// The room's secrets and a stranger's control characters against the two
// places debug lines go: stderr (the sink here) and pellix.log. Each case
// makes the real code write its lines; by default neither place may hold a
// password, a whole key, a clear or scrambled account ID or a raw control
// character, and with the developer's switch stderr shows the clear values
// while pellix.log stays masked.

#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "pool/postgres/PgConnectionString.h"
#include "service/RecvDrain.h"
#include "service/ReplyFanout.h"
#include "service/RequestIntake.h"
#include "tests/service/DispatcherFixture.h"
#include "tests/support/DebugTexts.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Both overrides discard their input, so one instance can stand in for all three channel arguments
// of ReplyFanout and the send path still writes each reply's own debug line with nothing on the
// wire.
class SilentChannel final : public ReplyChannel {
public:
    void sendReply(const QByteArray&) override {}
    void sendReplyTo(const QByteArray&, const QString&, uint64_t) override {}
};

// The room of DispatcherFixture (Steam account "user1" / "pw1" as entry
// S("user1")_77), its intake, and the replies sent the way the server sends
// them, so that each reply's own line is written too.
struct Room : DispatcherFixture {
    RequestIntake intake{state, clock, {[] { return QStringList{"10.0.0.1"}; }, [] { return QStringLiteral("10.0.0.1"); }}};
    SilentChannel channel;

    // Routes the request straight to the dispatcher, past the intake and the receive queue, then
    // sends whatever replies it left in the fixture.
    void serve(const QString& request)
    {
        dispatcher->routeRequest(Request(request));
        sendReplies();
    }
    // The replies and addressees containers are parallel: entry i of one goes with entry i of the
    // other. Both are cleared afterwards, so a second serve in the same case does not send the
    // earlier replies again.
    void sendReplies()
    {
        for (qsizetype i = 0; i < replies.size(); ++i)
            ReplyFanout(state, channel, channel, channel).send(replies[i], addressees[size_t(i)]);
        replies.clear();
        addressees.clear();
    }
    // Serves records queued by the intake one at a time until DrainOneRecord returns false,
    // sending the replies after each one so each reply's line follows its request's lines.
    void drain()
    {
        while (DrainOneRecord(state, *dispatcher))
            sendReplies();
    }
};

// One table row: act makes the real code write its lines, and the four lists say where each text
// may or must appear.
struct LineCase {
    const char* name;
    std::function<void(Room&)> act;
    QStringList secrets;   // never on stderr by default, never in pellix.log
    QStringList clear;     // on stderr with the switch
    QStringList always;    // on stderr and in pellix.log, switch or not
    QStringList never;     // nowhere, switch or not
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const QString ForgedStamp = QStringLiteral("2001-02-03 04:05:06.789");
const QString ForgedLine = " " + DebugText::Prefix + "FORGED " + DebugText::GameSelected + "Diablo2";
// Forged starts with a newline, then a stamp in the log's own format and a line that looks like a
// real debug line, then a carriage return and an escape character. ForgedEscaped is the same text
// with those control characters written out as backslash sequences, the only form in which it may
// appear.
const QString Forged = "\n" + ForgedStamp + ForgedLine + "\r\x1b[2K";
const QString ForgedEscaped = "\\n" + ForgedStamp + ForgedLine + "\\r\\x1b[2K";

const QString ScrambledUser1 = S("user1");
const QString ScrambledPw1 = S("pw1");

// In the connection-string row, secrets and clear are empty, always asks for the key path, and
// never bans the two passphrases and the words sslpassword and password=. So redacted() must leave
// those settings out entirely, not just mask their values.
std::vector<LineCase> Cases()
{
    return {
        {"key pair reply",
         [](Room& r) { r.serve(R"({"command":"query_cdkey","ip":"10.0.0.5","path":"C:\\G\\Diablo II.exe"})"); },
         {D2Base, D2Exp, S(D2Base), S(D2Exp)}, {D2Base, D2Exp}, {}},
        {"account reply",
         [](Room& r) { r.serve(R"({"command":"query_loginid","ip":"10.0.0.5","path":"steam.exe","game":"Steam"})"); },
         {"user1", "pw1", ScrambledUser1, ScrambledPw1},
         {DebugText::AccountLeaseRecorded + "user1, pw1, 77", DebugText::AccountHandedOut + "user1,pw1", R"("pass":"pw1")"},
         {}},
        {"pool export",
         [](Room& r) {
             r.dispatcher->routeRequest(Request(ListQuery("10.0.0.5")));
             r.sendReplies();
         },
         {ScrambledUser1, ScrambledPw1, S(D2Base)}, {ScrambledUser1 + "_77"}, {}},
        {"account skipped: a password that is no scrambled form",
         [](Room& r) {
             // The ZZ prefix makes the password no valid form, so the account is skipped. Its
             // entry name is listed as a secret but also as a clear text, so it appears only with
             // the switch.
             r.writeList("[Steam]\r\n" + ScrambledUser1 + "_77=ZZ" + ScrambledPw1 + "\r\n");
             r.serve(R"({"command":"query_loginid","ip":"10.0.0.5","path":"steam.exe","game":"Steam"})");
         },
         {ScrambledUser1, ScrambledPw1}, {DebugText::AccountSkipped + "Steam, " + ScrambledUser1 + "_77"}, {}},
        {"lease section asked for as an account pool",
         [](Room& r) {
             // A second request names a lease section as its pool. With the switch nothing is
             // required on stderr, but by default neither request's lines may hold the account in
             // either form.
             r.serve(R"({"command":"query_loginid","ip":"10.0.0.5","path":"steam.exe","game":"Steam"})");
             r.serve(R"({"command":"query_loginid","ip":"10.0.0.6","path":"steam.exe","game":"UseSteam"})");
         },
         {"user1", "pw1", ScrambledUser1, ScrambledPw1}, {}, {}},
        {"console reads an account whose ID is no scrambled form",
         [](Room& r) {
             // The trailing F makes the ID no valid form; accountRows reads the list the way the
             // console does.
             r.writeList("[Steam]\r\n" + ScrambledUser1 + "F_77=" + ScrambledPw1 + "\r\n");
             r.pool->accountRows("Steam");
         },
         {ScrambledUser1}, {DebugText::AccountListSkipped + "Steam, " + ScrambledUser1 + "F_77"}, {}},
        {"console reads an account whose password is no scrambled form",
         [](Room& r) {
             // Here the F spoils the password instead, and the expected message quotes it only
             // when the switch is on.
             r.writeList("[Steam]\r\n" + ScrambledUser1 + "_77=" + ScrambledPw1 + "F\r\n");
             r.pool->accountRows("Steam");
         },
         {ScrambledUser1, ScrambledPw1}, {"'" + ScrambledPw1 + "F' is not a valid scrambled form"}, {}},
        {"operator types a key the list cannot hold",
         [](Room& r) { r.pool->saveCdkeyLines("Diablo2", {QStringLiteral("QQQQ-RRRR-SSSS-TTT가")}, {}); },
         {QStringLiteral("QQQQ-RRRR-SSSS-TTT가")},
         {DebugText::KeyLineSkipped + QStringLiteral("Diablo2, QQQQ-RRRR-SSSS-TTT가")}, {}},
        {"shared pool's connection string",
         [](Room&) {
             // The string carries a key path, a key passphrase and a password; only redacted()
             // reaches the logged line.
             const PgConnectionString settings(
                 "host=/run/pellix dbname=pellix user=gangnam sslkey=/etc/pellix/client.key sslpassword='Key Phrase77' password=TopSecret99");
             DebugLog(0, DebugText::DatabaseConnected
                             + QStringLiteral("%1, server 160000 at /run/pellix").arg(settings.redacted()));
         },
         {}, {}, {"sslkey=/etc/pellix/client.key"}, {"Key Phrase77", "TopSecret99", "sslpassword", "password="}},
        {"WebSocket text with a newline and a time-stamped fake line",
         [](Room& r) {
             // The first text has the forged tail after valid JSON; the second has newlines inside
             // and at the end. Both must appear escaped in both outputs.
             r.intake.acceptText("10.0.0.7", R"({"command":"alive","ip":"10.0.0.7"})" + Forged);
             r.intake.acceptText("10.0.0.7", "{\"command\":\"alive\",\n\"ip\":\"10.0.0.7\"}\n");
             r.drain();
         },
         {}, {}, {ForgedEscaped, R"({"command":"alive",\n"ip":"10.0.0.7"}\n)"}},
        {"datagram with a newline and a time-stamped fake line",
         [](Room& r) {
             r.intake.acceptDatagram(Channel::Broadcast, "10.0.0.8",
                                     (R"({"command":"alive","ip":"10.0.0.8"})" + Forged).toUtf8());
             r.drain();
         },
         {}, {}, {ForgedEscaped}},
    };
}

// Matches C0 controls, DEL, C1 controls and the Unicode line and paragraph separators, any of
// which can break or rewrite a line in a terminal or a file.
const QRegularExpression RawControl(QStringLiteral("[\\x00-\\x1f\\x7f-\\x9f\\x{2028}\\x{2029}]"));
// For example "2001-02-03 04:05:06.789 " is 24 characters, which is why mid(24) strips a stamp
// throughout this file.
const QRegularExpression Stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"));

struct Written {
    QStringList stderrLines;
    QStringList fileLines;
};

// Uses a fresh Room and folder per call so no case sees another's list or log.
Written WriteLinesOf(const LineCase& c, DebugCapture::Secrets secrets)
{
    Room room;
    TempFolder dir;
    Written out;
    {
        // The capture is scoped to the inner block so it stops before the file is read; secrets
        // selects masked or clear values on stderr.
        DebugCapture capture(secrets);
        // The previous sink is restored before the folder goes out of scope, so later tests do not
        // write into a deleted file.
        const auto before = SetDebugLogFile(std::make_shared<LogFile>(dir.file("pellix.log")));
        c.act(room);
        SetDebugLogFile(before);
        out.stderrLines = capture.lines();
    }
    const QString text = QString::fromUtf8(dir.read("pellix.log"));
    // SkipEmptyParts drops the empty piece after the final newline.
    out.fileLines = text.split('\n', Qt::SkipEmptyParts);
    return out;
}

void ExpectOneLineEach(const QStringList& lines, const char* where, bool stamped)
{
    for (const QString& line : lines) {
        EXPECT_FALSE(RawControl.match(line).hasMatch()) << where << ": raw control character in " << line.toStdString();
        if (stamped)
            EXPECT_TRUE(Stamp.match(line).hasMatch()) << where << ": a line of its own: " << line.toStdString();
        // A forged stamp at the start of a line, or just after the real 24-character stamp, means
        // a newline got through unescaped.
        EXPECT_FALSE(line.startsWith(ForgedStamp) || line.mid(24).startsWith(ForgedStamp))
            << where << ": forged line " << line.toStdString();
    }
}

void ExpectNone(const QStringList& lines, const QStringList& secrets, const char* where)
{
    for (const QString& secret : secrets)
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << where << " holds '" << secret.toStdString() << "': " << line.toStdString();
}

// The texts are searched in all lines joined, so each only has to appear somewhere, not on a given
// line.
void ExpectEach(const QStringList& lines, const QStringList& texts, const char* where)
{
    const QString all = lines.join('\n');
    for (const QString& text : texts)
        EXPECT_TRUE(all.contains(text)) << where << " lacks '" << text.toStdString() << "' in:\n" << all.toStdString();
}

class DebugLineCases : public testing::TestWithParam<LineCase> {};

TEST_P(DebugLineCases, StderrAndTheLogFileHoldNoSecretByDefault)
{
    const LineCase& c = GetParam();
    const Written w = WriteLinesOf(c, DebugCapture::Secrets::Masked);
    ASSERT_FALSE(w.stderrLines.isEmpty());
    // stderr carries the lines of the file, without the time stamp.
    ASSERT_EQ(w.fileLines.size(), w.stderrLines.size());
    // Each file line, minus its stamp, must equal the stderr line at the same index, so both sinks
    // get the same lines in the same order.
    for (qsizetype i = 0; i < w.fileLines.size(); ++i)
        EXPECT_EQ(w.fileLines[i].mid(24), w.stderrLines[i]);
    ExpectNone(w.stderrLines, c.secrets + c.never, "stderr");
    ExpectNone(w.fileLines, c.secrets + c.never, "pellix.log");
    ExpectOneLineEach(w.stderrLines, "stderr", false);
    ExpectOneLineEach(w.fileLines, "pellix.log", true);
    ExpectEach(w.stderrLines, c.always, "stderr");
    ExpectEach(w.fileLines, c.always, "pellix.log");
}

// With the switch, stderr is checked only against never, since it may now show secrets; the file
// is still held to secrets and never.
TEST_P(DebugLineCases, TheSwitchShowsTheClearValuesOnStderrOnly)
{
    const LineCase& c = GetParam();
    const Written w = WriteLinesOf(c, DebugCapture::Secrets::Shown);
    ExpectEach(w.stderrLines, c.clear, "stderr");
    ExpectEach(w.stderrLines, c.always, "stderr");
    ExpectOneLineEach(w.stderrLines, "stderr", false);
    ExpectNone(w.stderrLines, c.never, "stderr");
    ExpectNone(w.fileLines, c.secrets + c.never, "pellix.log");
    ExpectOneLineEach(w.fileLines, "pellix.log", true);
    ExpectEach(w.fileLines, c.always, "pellix.log");
}

// Runs both tests once for each row of Cases().
INSTANTIATE_TEST_SUITE_P(Table, DebugLineCases, testing::ValuesIn(Cases()));

} // namespace
