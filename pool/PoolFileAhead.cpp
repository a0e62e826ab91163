#include "pool/PoolFileAhead.h"
#include "common/SafeFile.h"

#include <QFile>

bool PoolFileAhead::ReadPool(const QString& path, QByteArray& bytes)
{
    // The same test IniFile(path) makes: a file that is missing or cannot be
    // read is an empty pool that does not exist.
    return QFile::exists(path) && ReadWholeFile(path, bytes);
}

void PoolFileAhead::prepare()
{
    QByteArray bytes;
    if (!ReadPool(path_, bytes)) {
        prepared_.reset();
        return;
    }
    if (prepared_ && prepared_->bytes == bytes)
        return;
    prepared_.reset();
    IniFile ini = IniFile::fromBytes(bytes, path_);
    prepared_ = Parsed{std::move(bytes), std::move(ini)};
}

PoolFile PoolFileAhead::open()
{
    std::optional<Parsed> parsed = std::move(prepared_);
    prepared_.reset();
    QByteArray bytes;
    if (!ReadPool(path_, bytes))
        return PoolFile(path_);
    if (parsed && parsed->bytes == bytes)
        return PoolFile(std::move(parsed->ini));
    return PoolFile(IniFile::fromBytes(bytes, path_));
}
