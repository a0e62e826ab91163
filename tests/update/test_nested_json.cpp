#include "common/PellixError.h"
#include "service/RequestProtocol.h"
#include "tests/support/TestSupport.h"
#include "update/ArchiveDownload.h"
#include "update/GameCatalogue.h"
#include "update/VersionPage.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

QString Nested(const char* open, const char* close, int depth)
{
    return QString::fromLatin1(open).repeated(depth) + QString::fromLatin1(close).repeated(depth);
}

} // namespace

// Every reader of outside JSON refuses deep nesting before anything writes
// or copies the value recursively. A version page, listing or catalogue of
// 50,000 "[" (about 100 KB) used to overflow the stack.
TEST(NestedJson, EveryReaderRefusesNestingPastTheLimit)
{
    struct Reader {
        const char* what;
        std::function<void(const QString& value)> read;   // `value` stands where a member's value goes
        QString refusal;
    };
    const Reader readers[] = {
        {"version page", [](const QString& v) { ParseVersionPage(QStringLiteral(R"({"cdkeyver":%1})").arg(v)); },
         "Version page nests deeper than 64 levels"},
        {"download listing",
         [](const QString& v) {
             bool found = false;
             FindListedUrl(QStringLiteral(R"({"list":[{"title":"a.zip","down_url":%1}]})").arg(v), "a.zip", found);
         },
         "The download listing nests deeper than 64 levels"},
        {"catalogue",
         [](const QString& v) {
             ParseGameList(QStringLiteral(R"({"list":[{"name":"Steam","cdkey":"true","x":%1}]})").arg(v).toUtf8(),
                           "kupa");
         },
         "The game catalogue nests deeper than 64 levels"},
        {"request",
         [](const QString& v) { ReadMemberText(ParseMessage(QStringLiteral(R"({"param":%1})").arg(v)), "param"); },
         "request nests deeper than 64 levels"},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.what);
        // The member sits one level below the top object (two in the
        // listing and the catalogue), so its own nesting is less than the limit.
        EXPECT_EQ(ErrorOf([&] { r.read(Nested("[", "]", 60)); }), QString());
        EXPECT_EQ(ErrorOf([&] { r.read(Nested("[", "]", 64)); }), r.refusal);
        EXPECT_EQ(ErrorOf([&] { r.read(Nested("{\"a\":", "}", 100)); }), r.refusal);
        EXPECT_EQ(ErrorOf([&] { r.read(Nested("[", "]", 50000)); }), r.refusal);
        EXPECT_EQ(ErrorOf([&] { r.read(QString("[").repeated(50000)); }), r.refusal);   // cut short
    }
}
