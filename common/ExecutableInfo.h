#pragma once

#include <QString>

// Four-part file version embedded in an executable we built, or "0.0.0.0"
// (and one debug line) when the file carries none.
QString GetAppVersionStr(const QString& fileName);

// File name without folder and without its last extension.
QString GetFileBaseName(const QString& path);

// True when the machine runs a 64-bit x86 operating system.
bool IsWin64();
