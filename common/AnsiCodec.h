#pragma once

#include <QByteArray>
#include <QString>

// The host's ANSI code page is CP949 (Korean), as on the rooms' Windows PCs.
// Datagrams, replies and List.ini / cdset.ini without a BOM use it.

// Throws PellixError when no CP949 converter is available; called once at
// start so a broken installation fails loudly instead of garbling text.
void EnsureAnsiCodecAvailable();

QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);

// Encodes strictly: returns false when some character has no CP949 form
// that reads back as the same character (it would otherwise go out as a
// stand-in "?" or a look-alike).
bool TryToAnsi(const QString& text, QByteArray& out);

// Decodes strictly: returns false (and leaves out untouched) when the bytes
// are not valid CP949.
bool TryFromAnsi(const QByteArray& bytes, QString& out);
