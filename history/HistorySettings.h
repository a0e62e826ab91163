#pragma once

#include <QString>

// How many days of lease history stay on disk: cdset.ini, section
// "history", entry "keep_days". Read anew on every use like the other
// settings. 0 keeps every day; a missing, negative or non-numeric value
// reads as the default.
inline constexpr int DefaultHistoryKeepDays = 90;

int HistoryKeepDays(const QString& cdsetPath);

// The most the history folder may hold, in MiB: cdset.ini, section
// "history", entry "max_mib". Past it the oldest days go first, today's
// file never; 0 sets no cap; a missing, negative or non-numeric value reads
// as the default. A busy room writes well under 1 MiB a day, so the default
// keeps the 90 days with room to spare and still bounds what a flood adds.
inline constexpr int DefaultHistoryMaxMiB = 256;

// The cap in bytes; 0 for none.
qint64 HistoryMaxBytes(const QString& cdsetPath);

// Writes the entry, keeping the rest of cdset.ini. Throws PellixError
// ("Unable to write to <path>") when it cannot.
void SaveHistoryKeepDays(const QString& cdsetPath, int days);
