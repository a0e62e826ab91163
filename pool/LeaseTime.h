#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Time stamps of account leases ("ID_UseTime"). Written in local time as
// "yyyy-MM-dd HH:mm:ss". Read in that form and in the forms an earlier Korean
// installation wrote: "yyyy-MM-dd 오전 h:mm:ss" / "yyyy-MM-dd 오후 h:mm:ss" and
// the same with "AM" / "PM".

QString FormatLeaseTime(const QDateTime& localTime);

// The stamp as local time, or nothing when it is in none of the forms.
std::optional<QDateTime> TryParseLeaseTime(const QString& stamp);

// As TryParseLeaseTime; throws PellixError("'<stamp>' is not a valid date
// and time") when the stamp is in none of the forms.
QDateTime ParseLeaseTime(const QString& stamp);

// Whole hours between the two moments, by distance (a stamp in the future
// counts as old as it is far away).
qint64 LeaseAgeHours(const QDateTime& stamp, const QDateTime& now);
