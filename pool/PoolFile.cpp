#include "pool/PoolFile.h"
#include "common/ScrambleCodec.h"
#include "pool/GameIdentifiers.h"

#include <exception>

namespace {

// The key or account ID behind an entry name ("<scrambled>[_<number>]"), or
// the empty text for a name that is not a valid form: the event must not
// carry a reversible form instead.
QString PlainOfEntry(const QString& entryName)
{
    const QString scrambled = entryName.section(QLatin1Char('_'), 0, 0);
    try {
        if (IsScrambledForm(scrambled))
            return UnscrambleText(scrambled, CodecKey);
    } catch (const std::exception&) {
    }
    return {};
}

} // namespace

PoolFile::PoolFile(const QString& path)
    : ini_(path), exists_(ini_.existedOnLoad())
{
}

PoolFile::PoolFile(IniFile loaded)
    : ini_(std::move(loaded)), exists_(ini_.existedOnLoad())
{
}

void PoolFile::commit()
{
    if (committed_)
        return;
    if (ini_.isModified()) {
        QByteArray bytes;
        ini_.save(false, &bytes);
        written_ = std::move(bytes);
    }
    committed_ = true;
}

void PoolFile::noteLease(const QString& pool, const QString& entryName, const QString& ip)
{
    changes_.push_back({LeaseAction::Lease, LeaseReason::Request, ip, pool, PlainOfEntry(entryName)});
}

void PoolFile::noteRelease(const QString& leaseSection, const QString& entryName, const QString& ip)
{
    QString pool;
    if (leaseSection.compare(SectionUseCdkey, Qt::CaseInsensitive) == 0) {
        // All CD keys share one lease section: the pool is the one that lists the key.
        for (const CdkeyGame& game : CdkeyGames())
            if (IsCdkeyPool(game.id) && ini_.keyExists(game.id, entryName)) {
                pool = game.id;
                break;
            }
    } else {
        pool = leaseSection.mid(AccountLeasePrefix.size());
    }
    changes_.push_back({LeaseAction::Release, releaseReason_, ip, pool, PlainOfEntry(entryName)});
}
