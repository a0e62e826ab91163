#pragma once

#include <QString>
#include <functional>
#include <memory>

// The operations of the download listing, the download thread, the installer
// hand-off and the game catalogue, as the update cycle calls them. Whoever
// owns those operations fills these in; an unset hook acts as "nothing found /
// nothing done".
//
// Asynchronous hooks get `done` and `abandon`: call exactly one of them,
// exactly once, on the main thread (later, or before returning). `abandon`
// ends the update run as an unexpected error does (the message is logged as
// "ProcessExcept : <message>"). A hook that throws is treated like `abandon`.
// What the listing lookup found for the announced version's archive.
struct ListedArchive {
    bool found = false;            // the listing names it, with a newer signed release
    QString url;
    bool alreadyInstalled = false; // its signed release is the highest installed: nothing to do
    QString refusal;               // not empty: refused, this is the line's text
};

struct UpdateHooks {
    using Abandon = std::function<void(const QString& message)>;
    using Refused = std::function<void(const QString& reason)>;

    // Looks filename_ (the archive of `version`) up in the download listing
    // of type_ (the site code) and checks its signed release statement.
    std::function<void(const QString& type_, const QString& filename_, const QString& version,
                       std::function<void(const ListedArchive&)> done, Abandon abandon)>
        findArchiveUrl;

    // Starts the background download of src_ into dest and returns at once.
    // `finished` must be called once the download has ended, in every case
    // and from any thread: until then no other update download is started.
    // `refused` may be called (from that thread) when what arrived is refused.
    std::function<void(const QString& src_, const QString& dest, std::function<void()> finished, Refused refused)>
        startArchiveDownload;

    // The installer hand-off after a successful plain download, on the main
    // thread, given the local archive path. May throw.
    std::function<void(const QString& archivePath)> RunInstallerHandOff;

    // Downloads the catalogue from url_ and stores it; done(true) when stored.
    std::function<void(const QString& url_, std::function<void(bool stored)> done, Abandon abandon)>
        fetchGameCatalogue;

    // Rebuilds the two game lists from the stored catalogue. May throw.
    std::function<void()> loadGameCatalogue;
};
