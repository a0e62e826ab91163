#include "pool/PoolFile.h"

PoolFile::PoolFile(const QString& path)
    : ini_(path), exists_(ini_.existedOnLoad())
{
}

void PoolFile::commit()
{
    if (committed_)
        return;
    ini_.save();
    committed_ = true;
}
