#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// Why a lease began or ended.
enum class LeaseReason {
    Request,         // a client's query leased it
    ClientRelease,   // the client sent "clear_cdkey"
    Relet,           // swept before the same client's next lease (a new account, a Warcraft III pair)
    AliveSilence,    // the client stopped sending "alive"
    TimeOut,         // the account lease ran past the hours set in cdset.ini
    Operator,        // released by the operator's hand
};

enum class LeaseAction { Lease, Release };

// One lease that began or ended, reported by a pool store after the change
// is durable. It carries the key or account ID in clear so a reader can
// tell entries apart; it never carries a password, and whoever writes it
// anywhere must mask the key.
struct LeaseEvent {
    QDateTime time;          // local time of the change
    LeaseAction action = LeaseAction::Lease;
    LeaseReason reason = LeaseReason::Request;
    QString ip;              // the lessee's address as its request gave it
    QString pool;            // game identifier: "Diablo2", "WarCraft3_Exp", "Steam", ...
    QString plain;           // the key or the account ID in clear (never a password)
    QString room;            // the room that holds the lease; empty for a single room's List.ini
};

using LeaseEvents = QList<LeaseEvent>;

// "request", "client_release", "relet", "alive_silence", "time_out", "operator".
QString LeaseReasonName(LeaseReason reason);
// "lease" or "release".
QString LeaseActionName(LeaseAction action);

Q_DECLARE_METATYPE(LeaseEvent)
Q_DECLARE_METATYPE(LeaseEvents)
