/*
 * Turns the room's game catalogue into the window's two game lists. DecodeCatalogueText chooses
 * the text encoding from a leading byte-order mark. ParseGameCatalogue reads the JSON and sorts
 * each qualifying game by its executable name, and ReadGameCatalogueFile joins the two for a file
 * on disk.
 */
#include "console/GameCatalogue.h"
#include "common/AnsiCodec.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"

#include <QFile>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;   // debug lines keep the members in file order

// Executables whose games take a CD-key pair; compared lower-cased, whole.
const QStringList CdkeyExecutables = {
    QStringLiteral("warcraft iii.exe"),
    QStringLiteral("frozen throne.exe"),
    QStringLiteral("warcraft iii launcher.exe"),
    QStringLiteral("diablo ii.exe"),
};

// Appended to the auto-login list only for the site code "test".
const QStringList StreamingServices = {
    QStringLiteral("넷플릭스"), QStringLiteral("웨이브"), QStringLiteral("티빙"),
    QStringLiteral("왓챠"), QStringLiteral("디즈니플러스"),
};

// A member read as text: a string's value, the compact JSON of anything
// else, the empty text for null or a missing member.
QString memberText(const Json& object, const char* name)
{
    // find leaves a missing member as the end iterator instead of indexing a const object by a key
    // it does not have.
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Example: a boolean true dumps as the text "true", so "cdkey": true and "cdkey": "true" both
    // pass the check in ParseGameCatalogue.
    return QString::fromStdString(it->dump());
}

QString asciiLower(const QString& text)
{
    QString lower = text;
    // Only ASCII A to Z are folded; every other character is kept as it is, whatever the locale.
    for (QChar& c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return lower;
}

} // namespace

QString DecodeCatalogueText(const QByteArray& bytes)
{
    // The mark is cut off before decoding, so it never reaches the JSON parser.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(bytes.mid(2));
    }
    return FromAnsi(bytes);
}

GameLists ParseGameCatalogue(const QString& text, const QString& siteCode)
{
    // Parsing runs with exceptions turned off. A syntax error yields a discarded value, which is
    // reported below the same way as a document that is not an object.
    const Json document = Json::parse(text.toStdString(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw PellixError(QStringLiteral("The game catalogue is not a JSON object"));
    const auto list = document.find("list");
    if (list == document.end() || !list->is_array())
        throw PellixError(QStringLiteral("The game catalogue has no array \"list\""));

    GameLists lists;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        const QString cdkey = memberText(element, "cdkey");
        // An element without a "cdkey" member reads as empty text and is skipped.
        if (cdkey != QLatin1String("true"))
            continue;
        DebugLog(1, QString::fromStdString(element.dump()));
        const QString name = memberText(element, "name");
        const QString exe = memberText(element, "exe");
        DebugLog(1, QStringLiteral("%1, %2, %3").arg(name, cdkey, exe));
        // Example: an exe of "GAME.EXE" is compared as "game.exe". The whole name must match, so a
        // folder in front of it prevents a match.
        if (CdkeyExecutables.contains(asciiLower(exe)))
            lists.cdkeyGames << name;
        else
            lists.autoLoginGames << name;
    }
    if (siteCode == QLatin1String("test"))
        lists.autoLoginGames << StreamingServices;
    return lists;
}

std::optional<GameLists> ReadGameCatalogueFile(const QString& path, const QString& siteCode)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // A missing file gives nullopt, but a file that exists and cannot be opened throws.
    if (!file.open(QIODevice::ReadOnly))
        throw PellixError(QStringLiteral("Unable to read %1").arg(path));
    return ParseGameCatalogue(DecodeCatalogueText(file.readAll()), siteCode);
}
