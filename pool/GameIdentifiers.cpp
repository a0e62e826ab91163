/*
 * Holds the fixed table of CD-key games and the lookups that tell a CD-key section apart from an
 * account pool section of the pool file.
 */
#include "pool/GameIdentifiers.h"
#include "common/IniFile.h"

const std::vector<CdkeyGame>& CdkeyGames()
{
    // The table is built once, on the first call. The two Diablo II rows accept keys of 16 or 26
    // characters; each other row accepts one length.
    static const std::vector<CdkeyGame> games = {
        {GameDiablo2, GameKind::CdkeyPool, QStringLiteral("디아블로 2(오리지널)"), {16, 26}},
        {GameDiablo2Exp, GameKind::CdkeyPool, QStringLiteral("디아블로 2(확장팩)"), {16, 26}},
        {GameWarCraft3, GameKind::CdkeyPool, QStringLiteral("워크래프트 3(오리지널)"), {26}},
        {GameWarCraft3Exp, GameKind::CdkeyPool, QStringLiteral("워크래프트 3(확장팩)"), {26}},
        {GameStarCraft, GameKind::KeyFormOnly, QString(), {13}},
        {GameStarCraftAnth, GameKind::KeyFormOnly, QString(), {26}},
    };
    return games;
}

const CdkeyGame* FindCdkeyGame(const QString& id)
{
    // A linear search with exact letter case: "diablo2" finds nothing.
    for (const CdkeyGame& game : CdkeyGames())
        if (game.id == id)
            return &game;
    return nullptr;
}

bool IsCdkeyPool(const QString& id)
{
    const CdkeyGame* game = FindCdkeyGame(id);
    return game && game->kind == GameKind::CdkeyPool;
}

bool IsAccountPoolName(const IniFile& list, const QString& name)
{
    // Bookkeeping names are excluded first: an empty name, any name containing "LastUseCdkey" in
    // any case, "UseCdkey" and "ID_UseTime".
    if (name.isEmpty() || name.contains(LastUseCdkeyMark, Qt::CaseInsensitive)
        || name.compare(SectionUseCdkey, Qt::CaseInsensitive) == 0
        || name.compare(SectionIdUseTime, Qt::CaseInsensitive) == 0)
        return false;
    for (const CdkeyGame& game : CdkeyGames())
        if (game.id.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    // "UseFoo" is a lease section only when a section "Foo" exists; without one, "UseFoo" is an
    // account pool of its own. "Use" alone is too short to be a lease section.
    const bool leaseSection = name.size() > AccountLeasePrefix.size()
                              && name.startsWith(AccountLeasePrefix, Qt::CaseInsensitive)
                              && list.sectionExists(name.mid(AccountLeasePrefix.size()));
    return !leaseSection;
}
