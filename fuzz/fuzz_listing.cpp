// The download listing as the distribution server may send it. Properties:
// it reads or is refused with an error; a title that is found gives the
// "down_url" of the first element carrying it.
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "fuzz/FuzzSupport.h"
#include "update/ArchiveDownload.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FromAnsi(FuzzBytes(data, size));
    const QString archive = QStringLiteral("Pellix.18.5.14.2.zip");
    bool found = false;
    QString url;
    try {
        url = FindListedUrl(text, archive, found);
    } catch (const PellixError&) {
        return 0;
    }
    FUZZ_CHECK(found || url.isEmpty(), url);
    if (!found)
        return 0;
    // The first element titled so, checked by a second reading.
    const auto listing = nlohmann::json::parse(text.toStdString());
    for (const auto& element : listing.at("list")) {
        if (element.is_object() && element.contains("title") && element["title"] == archive.toStdString()) {
            const auto down = element.find("down_url");
            FUZZ_CHECK(down == element.end() || !down->is_string()
                           || QString::fromStdString(down->get<std::string>()) == url, url);
            return 0;
        }
    }
    FUZZ_CHECK(false, QStringLiteral("found without a matching element"));
    return 0;
}
