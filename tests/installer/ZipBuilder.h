#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// Builds small ZIP archives for tests: stored entries, UTF-8 names, exact
// CRC-32. A name ending in "/" is a folder entry.
using ZipContent = std::vector<std::pair<QString, QByteArray>>;
QByteArray MakeZip(const ZipContent& entries);
