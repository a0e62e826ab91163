/*
 * Reads the web console's section of the settings file into a WebSettings value and writes back
 * only the password hash. Values are trimmed, the port is range-checked, and relative certificate
 * and key paths resolve against the settings file's folder.
 */
#include "web/WebSettings.h"

#include "common/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A relative path joins the settings file's directory, e.g. "cert.pem" with "/etc/x/cdset.ini"
// gives "/etc/x/cert.pem".
QString besideFile(const QString& cdsetPath, const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(cdsetPath).dir().filePath(path);
}

} // namespace

WebSettings ReadWebSettings(const QString& cdsetPath, QStringList* complaints)
{
    const IniFile ini(cdsetPath);
    WebSettings s;
    // Only exactly "1" enables; "yes" or "true" leave it off.
    s.enabled = ini.readString(WebSection, QStringLiteral("enabled")).trimmed() == QLatin1String("1");
    const QString portText = ini.readString(WebSection, QStringLiteral("port")).trimmed();
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // A blank port keeps the default silently; "99999" or "abc" keeps it but adds a complaint
        // quoting at most 16 characters.
        if (ok && port >= 1 && port <= 65535)
            s.port = quint16(port);
        else if (complaints)
            *complaints << QStringLiteral("web port \"%1\" is not 1..65535, using %2").arg(portText.left(16)).arg(s.port);
    }
    s.address = ini.readString(WebSection, QStringLiteral("address")).trimmed();
    s.certificate = besideFile(cdsetPath, ini.readString(WebSection, QStringLiteral("certificate")).trimmed());
    s.key = besideFile(cdsetPath, ini.readString(WebSection, QStringLiteral("key")).trimmed());
    s.passwordHash = ini.readString(WebSection, QStringLiteral("password")).trimmed().toLatin1();
    return s;
}

void SaveWebPasswordHash(const QString& cdsetPath, const QByteArray& hash)
{
    IniFile ini(cdsetPath);
    ini.writeString(WebSection, QStringLiteral("password"), QString::fromLatin1(hash));
    ini.save();
}
