/*
 * Tests the security policy against settings read from a [security] INI section.
 * ClientRequestRefusal decides whether a command naming an address may run for the sender.
 * KeyReplyAddressee and DecidePoolExport decide who hears key replies and the pool export.
 * WebSocketOriginRefusal judges a browser's Origin header. Each case builds its own settings and
 * compares the decision, turned into plain text by Describe where needed, with the expected value.
 */
#include "common/IniFile.h"
#include "service/SecurityPolicy.h"
#include "settings/SecuritySettings.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Prepends the section header so each case writes only its key lines; an empty string gives the
// defaults.
SecuritySettings Settings(const char* security)
{
    return ReadSecuritySettings(IniFile::fromBytes(QByteArray("[security]\n") + security));
}

// Renders an addressee as "everyone", or as "address#connection" followed by the channel when one
// is named, so cases compare plain strings.
QString Describe(const ReplyAddressee& to)
{
    if (to.everyone)
        return QStringLiteral("everyone");
    const QString asker = QStringLiteral("%1#%2").arg(to.address).arg(to.connection);
    return to.channel.isEmpty() ? asker : asker + QLatin1Char(' ') + to.channel;
}

const char* const Checked = "check_client_ip=1\nadmin_hosts=10.0.0.5, 10.0.1.0/29\n";

} // namespace

TEST(SecurityPolicy, ClientAddressCheck)
{
    // ip is the address the command names; peer is the sender's address.
    struct Case {
        const char* settings;
        const char* command;
        const char* ip;
        const char* peer;
        bool refused;
    };
    // The ip must match the sender exactly: a longer address, a leading space or a leading zero
    // are all refused. An empty ip or an unknown sender is refused too.
    const Case cases[] = {
        // Off (the default): anyone may name anyone.
        {"", "clear_cdkey", "10.0.0.9", "10.0.0.7", false},
        {"check_client_ip=0", "query_cdkey", "10.0.0.9", "10.0.0.7", false},
        // On: each checked command for another address is refused...
        {Checked, "query_cdkey", "10.0.0.9", "10.0.0.7", true},
        {Checked, "query_loginid", "10.0.0.9", "10.0.0.7", true},
        {Checked, "clear_cdkey", "10.0.0.9", "10.0.0.7", true},
        {Checked, "alive", "10.0.0.9", "10.0.0.7", true},
        {Checked, "alive", "", "10.0.0.7", true},
        {Checked, "alive", "10.0.0.70", "10.0.0.7", true},
        {Checked, "alive", " 10.0.0.7", "10.0.0.7", true},
        {Checked, "alive", "010.0.0.7", "10.0.0.7", true},
        {Checked, "alive", "10.0.0.7", "", true},   // a sender we do not know
        // ...its own address is served...
        {Checked, "query_cdkey", "10.0.0.7", "10.0.0.7", false},
        {Checked, "clear_cdkey", "10.0.0.7", "10.0.0.7", false},
        {Checked, "alive", "10.0.0.7", "10.0.0.7", false},
        // ...admin hosts may act for anyone...
        {Checked, "clear_cdkey", "10.0.0.9", "10.0.0.5", false},
        {Checked, "query_cdkey", "10.0.0.9", "10.0.1.7", false},
        {Checked, "alive", "10.0.0.9", "10.0.1.8", true},
        // ...and commands that name nobody are not checked here.
        {Checked, "query_cdkey_list", "10.0.0.9", "10.0.0.7", false},
        {Checked, "chat", "10.0.0.9", "10.0.0.7", false},
        {Checked, "no_such", "10.0.0.9", "10.0.0.7", false},
        // A bad flag reads as on.
        {"check_client_ip=true", "clear_cdkey", "10.0.0.9", "10.0.0.7", true},
    };
    for (const Case& c : cases) {
        // The sender is given with connection 0; the check looks only at its address.
        const auto refusal = ClientRequestRefusal(Settings(c.settings), QString::fromUtf8(c.command),
                                                  QString::fromUtf8(c.ip), {QString::fromUtf8(c.peer), 0});
        EXPECT_EQ(refusal.has_value(), c.refused) << c.settings << " " << c.command << " " << c.ip << " from " << c.peer;
    }
    // The refusal names the command, the named ip, the sender and the setting; the connection
    // number (3) does not appear in it.
    EXPECT_EQ(ClientRequestRefusal(Settings(Checked), "clear_cdkey", "10.0.0.9", {"10.0.0.7", 3}).value_or(""),
              DebugText::RequestRefused + "clear_cdkey for 10.0.0.9 from 10.0.0.7 (check_client_ip)");
}

TEST(SecurityPolicy, WhoHearsTheAnswers)
{
    // from is the sender's address, its connection and, optionally, the channel it asked on.
    struct Case {
        const char* settings;
        RequestOrigin from;
        QString keyReply;   // whom a key or account reply goes to
        QString exportTo;   // whom the pool goes to, or the refusal
    };
    // Defaults answer everyone. reply_to=asker, and any unknown value, sends key replies to the
    // asking address with connection 0, adding its channel when it named one. pool_export=public
    // behaves as admin. An admin_hosts entry that is no valid address lists nobody. A refusal
    // names the setting in force.
    const Case cases[] = {
        {"", {"10.0.0.7", 0}, "everyone", "everyone"},
        {"reply_to=channel\npool_export=all", {"10.0.0.7", 4}, "everyone", "everyone"},
        // Key replies: the asking PC, on every connection it has.
        {"reply_to=asker", {"10.0.0.7", 0}, "10.0.0.7#0", "everyone"},
        {"reply_to=asker", {"10.0.0.7", 4}, "10.0.0.7#0", "everyone"},
        {"reply_to=what", {"10.0.0.7", 4}, "10.0.0.7#0", "everyone"},
        // ... on the channel it asked on.
        {"reply_to=asker", {"10.0.0.7", 0, "broadcast"}, "10.0.0.7#0 broadcast", "everyone"},
        {"reply_to=asker", {"10.0.0.7", 4, "websocket"}, "10.0.0.7#0 websocket", "everyone"},
        {"reply_to=channel", {"10.0.0.7", 4, "websocket"}, "everyone", "everyone"},
        {"pool_export=admin\nadmin_hosts=10.0.0.5", {"10.0.0.5", 0, "multicast"}, "everyone", "10.0.0.5#0 multicast"},
        // The pool: admin hosts only, on the asking connection only.
        {"pool_export=admin\nadmin_hosts=10.0.0.5", {"10.0.0.5", 0}, "everyone", "10.0.0.5#0"},
        {"pool_export=admin\nadmin_hosts=10.0.0.5", {"10.0.0.5", 4}, "everyone", "10.0.0.5#4"},
        {"pool_export=admin\nadmin_hosts=10.0.0.5", {"10.0.0.7", 0}, "everyone",
         DebugText::ExportRefused + "10.0.0.7 is not an admin host (pool_export=admin)"},
        {"pool_export=admin", {"10.0.0.5", 0}, "everyone",
         DebugText::ExportRefused + "10.0.0.5 is not an admin host (pool_export=admin)"},
        {"pool_export=admin\nadmin_hosts=10.0.0.500", {"10.0.0.5", 0}, "everyone",
         DebugText::ExportRefused + "10.0.0.5 is not an admin host (pool_export=admin)"},
        {"pool_export=public\nadmin_hosts=10.0.0.0/24", {"10.0.0.5", 0}, "everyone", "10.0.0.5#0"},
        {"pool_export=public", {"10.0.0.5", 0}, "everyone",
         DebugText::ExportRefused + "10.0.0.5 is not an admin host (pool_export=admin)"},
        {"pool_export=off\nadmin_hosts=10.0.0.5", {"10.0.0.5", 0}, "everyone",
         DebugText::ExportRefused + "10.0.0.5 (pool_export=off)"},
    };
    for (const Case& c : cases) {
        const SecuritySettings s = Settings(c.settings);
        EXPECT_EQ(Describe(KeyReplyAddressee(s, c.from)), c.keyReply) << c.settings;
        // answer picks between the addressee and the refusal text, so one expected string covers
        // both outcomes.
        const ExportDecision decision = DecidePoolExport(s, c.from);
        EXPECT_EQ(decision.answer ? Describe(decision.to) : decision.refusal, c.exportTo) << c.settings;
    }
}

// A web page in a customer's browser must not reach a closed room, whatever
// its scheme; the launchers (no Origin) and listed origins may.
TEST(SecurityPolicy, WebSocketOrigins)
{
    struct Case {
        const char* settings;
        const char* origin;
        bool refused;
    };
    // Open by default, any origin passes. Any of check_client_ip=1, reply_to=asker or
    // pool_export=off closes the room, and then only an empty Origin or one in allowed_origins
    // passes. Matching ignores case and a trailing slash, but not the scheme or extra host labels.
    const Case cases[] = {
        {"", "http://evil.example", false},                      // open room: as before
        {"check_client_ip=1", "", false},
        {"check_client_ip=1", "http://evil.example", true},
        {"reply_to=asker", "HTTPS://evil.example", true},
        {"pool_export=off", "https://evil.example", true},
        // A sandboxed frame or a local page sends "null"; these used to pass.
        {"pool_export=off", "null", true},
        {"pool_export=off", "file://", true},
        {"check_client_ip=1", "chrome-extension://abcdefghijklmnop", true},
        {"reply_to=asker", "moz-extension://0d6c1f7e-8a51-4c1e-9b7a-0e3c1d2f4a5b", true},
        {"pool_export=off\nallowed_origins=null", "null", false},
        {"pool_export=off\nallowed_origins=null", "NULL", false},
        {"pool_export=off\nallowed_origins=https://admin.lan", "null", true},
        {"pool_export=off\nallowed_origins=file://", "file://", false},
        {"pool_export=off\nallowed_origins=chrome-extension://abc", "chrome-extension://abc", false},
        {"", "null", false},
        {"", "file://", false},
        {"pool_export=off\nallowed_origins=https://admin.lan", "https://ADMIN.lan/", false},
        {"pool_export=off\nallowed_origins=https://admin.lan", "https://admin.lan.evil.example", true},
        {"pool_export=off\nallowed_origins=https://admin.lan", "http://admin.lan", true},
    };
    // Only whether a refusal is returned is compared here, not its text.
    for (const Case& c : cases)
        EXPECT_EQ(WebSocketOriginRefusal(Settings(c.settings), QString::fromUtf8(c.origin)).has_value(), c.refused)
            << c.settings << " " << c.origin;
}
