/*
 * Parses the version page into a VersionPage and checks version text for use in file names. It
 * also derives the distribution host, the version page URL, the archive name and the FTP URL from
 * the build's host names and the site code. Parsing uses a nesting-bounded JSON parser and then
 * requires an object; members are read leniently, so a missing one yields empty text or false.
 */
#include "update/VersionPage.h"
#include "common/JsonMembers.h"
#include "common/JsonNesting.h"
#include "common/PellixError.h"
#include "common/ExecutableInfo.h"

#include "BuildConfig.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

} // namespace

VersionPage ParseVersionPage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const Json page = ParseNestingBoundedJson<Json>(std::string_view(utf8.constData(), size_t(utf8.size())),
                                                    QStringLiteral("Version page"));
    // Both a discarded parse and a non-object throw, which the cycle's step turns into an ended
    // run.
    if (page.is_discarded())
        throw PellixError(QStringLiteral("Version page is not JSON"));
    if (!page.is_object())
        throw PellixError(QStringLiteral("Version page is not a JSON object"));
    return {ReadMemberText(page, "cdkeyver"), ReadMemberText(page, "gamelist"), ReadMemberFlag(page, "use_google_drive")};
}

bool IsUsableVersionText(const QString& version)
{
    // The pattern is anchored, so the whole string must match: "1.2.4" passes, while "", "1.2
    // beta" (space) and any 65-character string fail.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,64}")));
    return allowed.match(version).hasMatch();
}

UpdateServers UpdateServers::fromBuild()
{
    return {QString::fromUtf8(BuildConfig::UpdateHostPrimary), QString::fromUtf8(BuildConfig::UpdateHostSecondary),
            QString::fromUtf8(BuildConfig::UpdateFtpHost)};
}

QString DistributionHost(const QString& siteCode, const UpdateServers& servers)
{
    // Exact, case-sensitive comparison: every other code, including an empty one, maps to the
    // secondary host.
    return siteCode == QLatin1String("lumaro_gm") ? servers.primary : servers.secondary;
}

QString VersionPageUrl(const QString& host, const QString& siteCode, const QString& scheme)
{
    const QString page = QStringLiteral("%1://%2/inst/pellix_ver.html").arg(scheme, host);
    // The site code is appended without escaping.
    return QStringLiteral("%1?pctype=%2").arg(page, siteCode);
}

QString ArchiveName(const QString& exeFilePath, const QString& version)
{
    return GetFileBaseName(exeFilePath) + QLatin1Char('.') + version + QStringLiteral(".zip");
}

QString FtpArchiveUrl(const QString& ftpHost, const QString& siteCode, const QString& archiveName)
{
    return QStringLiteral("ftp://qoplan:brimok5172@") + ftpHost
        + QStringLiteral("/dorvane/%1/%2").arg(siteCode, archiveName);
}
