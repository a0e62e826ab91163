// The operator's edits on an open pool file, below the window.
#include "pool/OperatorEdits.h"
#include "tests/console/ConsoleHarness.h"

#include <gtest/gtest.h>

TEST(OperatorEdits, MaskKeepsLengthAndEveryOddCharacter)
{
    // Characters at even positions stay, odd positions become *, and the length is kept:
    // "pa$$w0rd" keeps p, $, w and r; "**" comes out unchanged because its kept character is
    // already *.
    const std::pair<QString, QString> cases[] = {
        {"", ""}, {"a", "a"}, {"ab", "a*"}, {"abcde", "a*c*e"}, {"pa$$w0rd", "p*$*w*r*"}, {"**", "**"},
    };
    for (const auto& [password, masked] : cases)
        EXPECT_EQ(OperatorEdits::MaskPassword(password), masked) << password.toStdString();
}

TEST(OperatorEdits, AddAccountRaisesTheNumberUntilTheNameIsFree)
{
    struct Case {
        const char* name;
        QStringList taken;     // unique numbers already in the section
        uint32_t start;
        QString written;       // unique number of the new entry
    };
    // From start the number steps by one past each taken number, and 4294967295 wraps to 0; the
    // new entry holds the password, and the section grows by exactly one key.
    const Case cases[] = {
        {"free at once", {"7"}, 8, "8"},
        {"taken twice in a row", {"8", "9"}, 8, "10"},
        {"taken at the top wraps to 0", {"4294967295"}, 4294967295u, "0"},
        {"same ID with other letter case of hex is the same name", {"5"}, 5, "6"},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        QString text = "[Steam]\r\n";
        for (const QString& n : c.taken)
            text += S("id").toLower() + "_" + n + "=" + S("pw") + "\r\n";
        dir.write("List.ini", text.toLatin1());
        // Each case reads a freshly written List.ini, so additions from earlier cases don't carry
        // over.
        PoolFile file(dir.file("List.ini"));
        const QString name = OperatorEdits::AddAccount(file, "Steam", "id", "new", c.start);
        EXPECT_EQ(name, S("id") + "_" + c.written) << c.name;
        EXPECT_EQ(file.ini().readString("Steam", name), S("new")) << c.name;
        EXPECT_EQ(file.ini().keyNames("Steam").size(), c.taken.size() + 1) << c.name;
    }
}

TEST(OperatorEdits, CharactersTheCodecCannotHoldAreRefused)
{
    TempFolder dir;
    PoolFile file(dir.file("List.ini"));
    // A Hangul ID throws before anything changes, so isModified stays false.
    EXPECT_ANY_THROW(OperatorEdits::AddAccount(file, "Steam", "아이디", "pw", 1));
    EXPECT_FALSE(file.isModified());
}
