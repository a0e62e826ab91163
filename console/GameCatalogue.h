#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The two game lists of the window as the room's catalogue (game.json)
// gives them: games recognised by their executable go to the CD-key list,
// every other listed game to the auto-login list.
struct GameLists {
    QStringList cdkeyGames;
    QStringList autoLoginGames;
};

// The catalogue file's text: UTF-8 or UTF-16 when it starts with the
// matching byte-order mark, the ANSI code page otherwise.
QString DecodeCatalogueText(const QByteArray& bytes);

// Builds the lists from catalogue text, with one pair of debug lines per
// listed game. Only elements whose "cdkey" reads exactly "true" are listed.
// With the site code "test" the streaming services follow the catalogue's
// games in the auto-login list. Throws PellixError when the text is not a
// JSON object with an array "list".
GameLists ParseGameCatalogue(const QString& text, const QString& siteCode);

// The lists from a game.json on disk; nothing when the file does not exist.
// Throws as ParseGameCatalogue.
std::optional<GameLists> ReadGameCatalogueFile(const QString& path, const QString& siteCode);
