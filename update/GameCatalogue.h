#pragma once

#include "update/PageFetch.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The two game lists of the window as the room's catalogue gives them.
struct CatalogueLists {
    QStringList cdkeyGames;       // keyGameList
    QStringList autoLoginGames;   // accountGameList: each name is an account pool's section
};

// Downloads the catalogue from url_ and, on code 200, stores the body byte
// for byte as gameJsonPath (crash-safe: a cut write never leaves half a
// catalogue) and calls done(true). Other codes: done(false), file untouched.
// A network error logs "Check_ServerAlive : " first. A failed write calls
// abandon(message).
void fetchGameCatalogue(const QString& url_, const QString& gameJsonPath, QObject* context,
                    std::function<void(bool stored)> done, std::function<void(const QString& message)> abandon,
                    const PageFetchSettings& settings = {});

// The lists a catalogue file's bytes give (UTF-8 or UTF-16 with a byte-order
// mark, the ANSI code page otherwise). Logs two lines per listed game. A name
// for the auto-login list that cannot serve as a pool section of List.ini is
// left out with one line. Throws PellixError when the text is not a JSON
// object with an array "list", or nests deeper than 64 levels.
CatalogueLists ParseGameList(const QByteArray& catalogue, const QString& siteCode);

// Why `name` cannot be an account pool's section name, or empty text when
// it can. `listed` are all auto-login names of the same catalogue.
QString SectionNameProblem(const QString& name, const QStringList& listed);

// Rebuilds the lists from gameJsonPath through setLists. Nothing happens
// when the file does not exist. The file is read and parsed completely
// before the lists are replaced, so a broken catalogue leaves them as they
// were (the error is thrown to the caller).
void loadGameCatalogue(const QString& gameJsonPath, const QString& siteCode,
                      const std::function<void(const CatalogueLists&)>& setLists);
