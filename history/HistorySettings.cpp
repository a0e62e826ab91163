/*
 * Reads and writes the history section of cdset.ini, turning negative values into the defaults.
 */
#include "history/HistorySettings.h"
#include "common/IniFile.h"

namespace {
const QString kSection = QStringLiteral("history");
const QString kKeepDays = QStringLiteral("keep_days");
const QString kMaxMiB = QStringLiteral("max_mib");
}

int HistoryKeepDays(const QString& cdsetPath)
{
    const int days = IniFile(cdsetPath).readInteger(kSection, kKeepDays, DefaultHistoryKeepDays);
    return days < 0 ? DefaultHistoryKeepDays : days;
}

qint64 HistoryMaxBytes(const QString& cdsetPath)
{
    const int mib = IniFile(cdsetPath).readInteger(kSection, kMaxMiB, DefaultHistoryMaxMiB);
    // The multiply runs in qint64, so 256 MiB gives 268435456 bytes without int overflow; 0 stays
    // 0, no cap.
    return qint64(mib < 0 ? DefaultHistoryMaxMiB : mib) * 1024 * 1024;
}

void SaveHistoryKeepDays(const QString& cdsetPath, int days)
{
    IniFile ini(cdsetPath);
    ini.writeInteger(kSection, kKeepDays, days);
    ini.save();
}
