#pragma once

#include <QByteArray>
#include <QString>

// What a folder holds after a crash, as one JSON line: List.ini's pool and
// leases, what the next requests of new PCs are given, cdset.ini's
// settings, every history day's records. Read with the core's own loaders.
QByteArray DescribeCrashState(const QString& folder);
