#pragma once

#include <QString>

// What the update cycle reads from the version page.
struct VersionPage {
    QString cdkeyver;        // "cdkeyver" as text
    QString gamelist;        // "gamelist" as text: the catalogue URL
    bool useGoogleDrive = false;   // "use_google_drive" as a flag
};

// Parses the page's body text. Throws PellixError when it is not a JSON
// object or nests deeper than 64 levels. Members are read as text (a string's value, the compact JSON text
// of any other value, empty for null or missing) or as a flag (true for
// true, a non-zero number, any non-empty string, an object or an array).
VersionPage ParseVersionPage(const QString& text);

// The published version ends up in a file name and in the installer's
// arguments: only letters, digits, ".", "_" and "-", 1 to 64 of them.
bool IsUsableVersionText(const QString& version);

// The distribution servers and the names derived from them.
struct UpdateServers {
    QString primary;     // for site code "lumaro_gm"
    QString secondary;   // for every other site code
    QString ftp;         // the fall-back archive server

    static UpdateServers fromBuild();   // the build-time host names
};

// The web server that serves `siteCode` (exact, case-sensitive match).
QString DistributionHost(const QString& siteCode, const UpdateServers& servers);

// "<scheme>://<host>/inst/pellix_ver.html?pctype=<siteCode>", not escaped;
// https unless the operator set plain HTTP.
QString VersionPageUrl(const QString& host, const QString& siteCode, const QString& scheme = QStringLiteral("https"));

// GetFileBaseName(exe) + "." + version + ".zip".
QString ArchiveName(const QString& exeFilePath, const QString& version);

// "ftp://qoplan:brimok5172@<host>/dorvane/<siteCode>/<archive>".
QString FtpArchiveUrl(const QString& ftpHost, const QString& siteCode, const QString& archiveName);
