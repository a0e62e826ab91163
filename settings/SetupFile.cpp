#include "settings/SetupFile.h"
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "settings/SecuritySettings.h"

namespace {
const QString kSection = QStringLiteral("setup");
const QString kRandomKey = QStringLiteral("random_key");
const QString kCheckUseTimeout = QStringLiteral("check_use_timeout");
const QString kTimeoutHour = QStringLiteral("timeout_hour");
}

bool SetupFile::randomKeyOrder() const
{
    return IniFile(path_).readBool(kSection, kRandomKey, DefaultRandomKey);
}

bool SetupFile::checksLeaseTimeOut() const
{
    return IniFile(path_).readBool(kSection, kCheckUseTimeout, DefaultCheckUseTimeout);
}

int SetupFile::timeOutHours() const
{
    return IniFile(path_).readInteger(kSection, kTimeoutHour, DefaultTimeoutHour);
}

void SetupFile::save(bool randomKey, bool checkUseTimeout, const QString& hourText) const
{
    saveWith(randomKey, checkUseTimeout, hourText, nullptr);
}

void SetupFile::save(bool randomKey, bool checkUseTimeout, const QString& hourText,
                     const SecuritySettings& security) const
{
    saveWith(randomKey, checkUseTimeout, hourText, &security);
}

void SetupFile::saveWith(bool randomKey, bool checkUseTimeout, const QString& hourText,
                         const SecuritySettings* security) const
{
    IniFile ini(path_);
    ini.writeBool(kSection, kRandomKey, randomKey);
    ini.writeBool(kSection, kCheckUseTimeout, checkUseTimeout);
    // A room that never chose its security keeps its file as it was.
    if (security && (ini.sectionExists(SecuritySection) || !IsDefaultSecurity(*security)))
        WriteSecuritySettings(ini, *security);
    int hours = 0;
    if (!IniFile::parseInteger(hourText, hours)) {
        ini.save();
        throw PellixError(QStringLiteral("'%1' is not a valid integer value").arg(hourText));
    }
    ini.writeInteger(kSection, kTimeoutHour, hours);
    ini.save(true);
}
