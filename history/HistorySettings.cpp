#include "history/HistorySettings.h"
#include "common/IniFile.h"

namespace {
const QString kSection = QStringLiteral("history");
const QString kKeepDays = QStringLiteral("keep_days");
}

int HistoryKeepDays(const QString& cdsetPath)
{
    const int days = IniFile(cdsetPath).readInteger(kSection, kKeepDays, DefaultHistoryKeepDays);
    return days < 0 ? DefaultHistoryKeepDays : days;
}

void SaveHistoryKeepDays(const QString& cdsetPath, int days)
{
    IniFile ini(cdsetPath);
    ini.writeInteger(kSection, kKeepDays, days);
    ini.save();
}
