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
struct UpdateHooks {
    using Abandon = std::function<void(const QString& message)>;

    // Looks filename_ up in the download listing of type_ (the site code).
    // done(true, url) when the listing holds it; done(false, {}) otherwise.
    std::function<void(const QString& type_, const QString& filename_,
                       std::function<void(bool found, const QString& url)> done, Abandon abandon)>
        findArchiveUrl;

    // Starts the background download of src_ into dest and returns at once.
    // `finished` must be called once the download has ended, in every case
    // and from any thread: until then no other update download is started.
    std::function<void(const QString& src_, const QString& dest, std::function<void()> finished)>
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
