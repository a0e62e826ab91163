#pragma once

#include "update/HttpDownload.h"
#include "update/PageFetch.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

// The download listing: "<scheme>://<host>/inst/googledrive/<type_>.json"
// (https unless the operator set plain HTTP), one JSON object whose array
// "list" names downloadable files ("title") and where to fetch them ("down_url").
QString DownloadListingUrl(const QString& host, const QString& type_, const QString& scheme = QStringLiteral("https"));

// Fetches the listing. done(false, {}) for an empty body, and for a network
// error after the line "Get_GoogleDrive_JsonFile : <message>" written without
// the usual prefix. Otherwise done(true, the body as text).
void fetchListing(const QString& url, QObject* context,
                              std::function<void(bool ok, const QString& listingText)> done,
                              const PageFetchSettings& settings = {});

// What the listing says about one file: the first element whose "title"
// equals the file name exactly, its "down_url", its "statement" (base64 of
// the signed release statement) and "signature" (base64 of the statement's
// detached Ed25519 signature); empty when the element carries none.
struct ListedFile {
    bool found = false;
    QString url;
    QString statement;
    QString signature;
};

// Parses the listing's text and reads filename_'s element from it, without
// any network. Throws PellixError when the listing is not an object with an
// array "list", or nests deeper than 64 levels.
ListedFile readListingEntry(const QString& listingText, const QString& filename_);

// The URL of filename_'s element (readListingEntry's), empty when none.
QString FindListedUrl(const QString& listingText, const QString& filename_, bool& found);

// A listing that came over HTTPS may only send the archive over HTTPS too:
// throws PellixError naming the file otherwise.
void CheckListedScheme(const QString& listingUrl, const QString& filename_, const QString& listedUrl);

// Fetches the listing of type_ from `listingUrl` and reads filename_'s
// element: done(its element) when listed, done({}) when not (or when the
// listing cannot be fetched); abandon(message) when the listing is not
// readable as a listing, or names the file over plain HTTP although it came
// over HTTPS.
void fetchListedFile(const QString& listingUrl, const QString& filename_, QObject* context,
                     std::function<void(const ListedFile& listed)> done,
                     std::function<void(const QString& message)> abandon,
                     const PageFetchSettings& settings = {});

// The internal status messages of a download thread (compact JSON).
QString DownloadCompleteMessage(const QString& file, const QString& orgName, bool excute);
// `refused`: what arrived is not the signed archive (member "refused": true).
QString DownloadErrorMessage(const QString& file, const QString& orgName, const QString& error, bool refused = false);

using DownloadStatusHandler = std::function<void(const QString& Status_)>;

// One background download of an update archive: runs the HTTPS file fetch
// and reports the outcome to its status handler, on its own thread. Owns
// itself: startArchiveDownload starts it and nobody keeps it.
class ArchiveDownload {
public:
    // `finished` is called once, at the very end, in every case. The
    // installer runs after the archive (the status message says so).
    ArchiveDownload(QString sourceUrl, QString destPath, DownloadStatusHandler onStatus, DownloadSettings settings,
                    std::function<void()> finished);

    // The thread body: attempts until one is done (bounded), then `finished`.
    void run();

    // An attempt whose file has vanished again is repeated, but not for ever.
    static constexpr int MaxAttempts = 3;

private:
    bool runAttempt();   // true when done

    const QString sourceUrl_;
    const QString destPath_;
    const QString originalName_;   // never set by the system: reported as ""
    const bool runsInstaller_ = true;
    const DownloadStatusHandler onStatus_;
    const DownloadSettings settings_;
    const std::function<void()> finished_;
    QString redirectUrl_;
    uint32_t startTick_ = 0;
};

// Starts one download of src_ into dest on a thread of its own and returns
// at once. `receiver` gets the status message; `finished` runs when the
// thread has ended (on that thread).
void startArchiveDownload(const QString& src_, const QString& dest, DownloadStatusHandler receiver,
                          std::function<void()> finished, const DownloadSettings& settings = {});
