/*
 * Reads the plain_http flag from the [update] section of the setup file, false by default, and
 * builds the start-up warning line for builds that trust the development update key, empty
 * otherwise.
 */
#include "update/UpdateSettings.h"

#include "common/IniFile.h"
#include "installer/ArchiveSignature.h"

bool PlainHttpSet(const QString& setupPath)
{
    return IniFile(setupPath).readBool(QStringLiteral("update"), QStringLiteral("plain_http"), false);
}

QString DevelopmentKeyLine()
{
    if (!UpdateKeyIsDevelopmentKey())
        return {};
    return QStringLiteral("update : this build trusts the DEVELOPMENT update key, which anyone can sign with; "
                          "build a room's server with its publisher's key (PELLIX_UPDATE_PUBLIC_KEY)");
}
