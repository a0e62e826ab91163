// The version page as the distribution server may send it. Properties: it
// reads as a page or is refused with an error; a version text accepted for
// an update makes an archive name that stays one file name.
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "common/ZipReader.h"
#include "fuzz/FuzzSupport.h"
#include "update/VersionPage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The page fetch decodes the body in the ANSI code page.
    const QString text = FromAnsi(FuzzBytes(data, size));
    VersionPage page;
    try {
        page = ParseVersionPage(text);
    } catch (const PellixError&) {
        return 0;
    }
    if (IsUsableVersionText(page.cdkeyver)) {
        const QString archive = ArchiveName(QStringLiteral("/srv/pellix/Pellix"), page.cdkeyver);
        FUZZ_CHECK(archive == QStringLiteral("Pellix.%1.zip").arg(page.cdkeyver), archive);
        FUZZ_CHECK(ZipSafeRelativePath(archive) == archive, archive);
        FUZZ_CHECK(!archive.contains(QLatin1Char('/')) && !archive.contains(QLatin1Char(' ')), archive);
    }
    return 0;
}
