// The signed release statement as the listing carries it (after its
// signature, but parsed on its own here: a key mistake must not make the
// parser the next line of defence). Properties: it parses or is refused
// with an error; what parses formats back to the very same bytes, so no
// two texts can mean one release, and its numbers are in range.
#include "common/PellixError.h"
#include "fuzz/FuzzSupport.h"
#include "installer/ReleaseStatement.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);
    ReleaseStatement statement;
    try {
        statement = ParseReleaseStatement(text);
    } catch (const PellixError&) {
        return 0;
    }
    FUZZ_CHECK(FormatReleaseStatement(statement) == text, QString::fromLatin1(text.toHex()));
    FUZZ_CHECK(statement.release >= 1 && statement.release <= MaxReleaseNumber);
    FUZZ_CHECK(statement.size >= 1 && statement.size <= MaxArchiveBytes);
    FUZZ_CHECK(statement.sha256.size() == 32);
    FUZZ_CHECK(!statement.version.contains(QLatin1Char('/')) && !statement.site.contains(QLatin1Char('/')));
    return 0;
}
