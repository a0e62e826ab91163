#pragma once

#include <QString>

// How many days of lease history stay on disk: cdset.ini, section
// "history", entry "keep_days". Read anew on every use like the other
// settings. 0 keeps every day; a missing, negative or non-numeric value
// reads as the default.
inline constexpr int DefaultHistoryKeepDays = 90;

int HistoryKeepDays(const QString& cdsetPath);

// Writes the entry, keeping the rest of cdset.ini. Throws PellixError
// ("Unable to write to <path>") when it cannot.
void SaveHistoryKeepDays(const QString& cdsetPath, int days);
