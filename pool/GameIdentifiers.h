#pragma once

#include <QString>
#include <vector>

class IniFile;

// The names of the pool sections are the game identifiers shared by the
// requests, the dispatcher, the console and the key form check.

inline const QString SectionUseCdkey = QStringLiteral("UseCdkey");
inline const QString SectionIdUseTime = QStringLiteral("ID_UseTime");
inline const QString LastUseCdkeySuffix = QStringLiteral("_LastUseCdkey");
inline const QString LastUseCdkeyMark = QStringLiteral("LastUseCdkey");   // sweeps never touch these
inline const QString AccountLeasePrefix = QStringLiteral("Use");

// The CD-key games' section names: the stores, the dispatcher and the console
// name them through these.
inline const QString GameDiablo2 = QStringLiteral("Diablo2");
inline const QString GameDiablo2Exp = QStringLiteral("Diablo2_Exp");
inline const QString GameWarCraft3 = QStringLiteral("WarCraft3");
inline const QString GameWarCraft3Exp = QStringLiteral("WarCraft3_Exp");
inline const QString GameStarCraft = QStringLiteral("StarCraft");
inline const QString GameStarCraftAnth = QStringLiteral("StarCraftAnth");

enum class GameKind { CdkeyPool, KeyFormOnly };

struct CdkeyGame {
    QString id;              // section name, exact letter case
    GameKind kind;
    QString label;           // operator's label (empty for key-form-only rows)
    std::vector<int> keyLengths;   // accepted lengths after separators are removed
};

// "Diablo2", "Diablo2_Exp", "WarCraft3", "WarCraft3_Exp", "StarCraft",
// "StarCraftAnth", in this order. Every other identifier is an account pool.
const std::vector<CdkeyGame>& CdkeyGames();

// The row of `id` (letter case counts), or nullptr.
const CdkeyGame* FindCdkeyGame(const QString& id);

// The CD-key pools the console and the dispatcher serve (the first four rows).
bool IsCdkeyPool(const QString& id);

// Whether an account query may lease from the section `name` of the pool
// file: not a CD-key game's section (its "passwords" are flags, and its
// entries are keys another PC may hold), and not a bookkeeping section
// (UseCdkey, ID_UseTime, a last-use section, the lease section of a pool).
// Letter case is ignored, as the file's section names ignore it.
bool IsAccountPoolName(const IniFile& list, const QString& name);

// "<id>_LastUseCdkey" and "Use<id>".
inline QString LastUseSection(const QString& id) { return id + LastUseCdkeySuffix; }
inline QString AccountLeaseSection(const QString& id) { return AccountLeasePrefix + id; }
