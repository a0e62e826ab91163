#pragma once

#include <QDateTime>
#include <QString>

// Why a query for a key pair or an account got nothing.
enum class RefusalReason {
    NoFreeEntry,        // the pool had no free key pair or account
    StoreUnreachable,   // the store could not be reached (database away, pool settings invalid)
    AddressCheck,       // a query for another PC's address while the client address check is on
    PcLimit,            // the PC already holds as many as one PC may
};

// "no_free_entry", "store_unreachable", "address_check", "pc_limit".
QString RefusalReasonName(RefusalReason reason);

// The pool a refusal is stored and counted under when the game is one the
// room has no pool for (a made-up or empty name): every such name is one
// "unknown game" bucket, so names a PC makes up cannot grow the counts.
inline constexpr char UnknownGamePool[] = "?";

// One query turned away: the PC it was for, the pool it asked of ("Diablo2"
// or "WarCraft3" for a key pair, the game for an account). Both are the
// client's texts, cut (ClientText::cut) by whoever makes the refusal.
struct RefusedRequest {
    QDateTime time;   // local time
    RefusalReason reason = RefusalReason::NoFreeEntry;
    QString ip;
    QString pool;
};
