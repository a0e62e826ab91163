/*
 * Reads the alert webhook URL and room name from the setup file, both trimmed; when the alerts
 * section names no room, the pool section's room is used instead.
 */
#include "settings/AlertSettings.h"
#include "common/IniFile.h"

AlertSettings ReadAlertSettings(const QString& setupPath)
{
    const IniFile ini(setupPath);
    AlertSettings settings;
    const QString section = QStringLiteral("alerts");
    settings.webhookUrl = ini.readString(section, QStringLiteral("webhook_url")).trimmed();
    settings.room = ini.readString(section, QStringLiteral("room")).trimmed();
    if (settings.room.isEmpty())
        settings.room = ini.readString(QStringLiteral("pool"), QStringLiteral("room")).trimmed();
    return settings;
}
