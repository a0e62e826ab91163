#pragma once

#include <QString>
#include <QStringList>

// Masked forms of the room's secrets, for files that outlive the moment:
// the lease history and the log file. A key or account ID keeps a few
// characters at each end and a short fingerprint, so an operator can tell
// two apart and find one in the console; the rest, and every password, is
// never written.

// "KX7R-9PQ2-M4WN-T8ZC" -> "KX7*-****-****-*8ZC #1f3a": separators (- : and
// blank) stay in place, at most a fifth of the other characters show at
// each end, and "#" + four hex digits of the text's SHA-256 follow. Empty
// text stays empty.
QString MaskKeyOrId(const QString& plain);

// A password shows as this, whatever its length.
inline constexpr char MaskedPassword[] = "***";

// A debug line as the log file keeps it: JSON members "pass", "orgkey",
// "expkey", "id" and "info" (the exported pool), the account lines
// "ack_loginid: ID, PASS, N" / "ack_loginid : ID,PASS" and URLs with a
// password lose their secrets. The fields of an account line start after
// the first marker no member's text holds, so an ID or a password holding
// a marker or a member name cannot move them. One pass over the line, so
// the cost is the same for any text of a length, whatever a client wrote
// into it; any UTF-16, lone surrogates included, is masked alike.
QString MaskLogLine(const QString& line);

// "ftp://user:secret@host/x" -> "ftp://user:***@host/x", for every URL in
// `text`; the rest stays as it is.
QString MaskUrlPasswords(const QString& text);

// An entry name of a pool ("<scrambled key or ID>[_<number>]"). The
// scrambled form is no secret from anyone who has the codec, so the log
// shows the masked key or ID it stands for, with its number:
// "pc**********01_11 #7833". A name that is no valid scrambled form (it may
// still unscramble in part) is masked as it is written.
QString MaskEntryName(const QString& entryName);

// Replaces every occurrence of each key or ID, each password and each entry
// name (whole, and its scrambled part before "_") in `line` by its masked
// form, longest first, so a secret inside another goes too.
QString MaskSecretsIn(QString line, const QStringList& keysOrIds, const QStringList& passwords,
                      const QStringList& entryNames = {});
