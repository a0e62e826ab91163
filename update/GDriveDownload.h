#pragma once

#include "update/HttpDownload.h"
#include "update/PageFetch.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

// The download listing: "http://<host>/inst/googledrive/<type_>.json", one
// JSON object whose array "list" names downloadable files ("title") and
// where to fetch them ("down_url").
QString DownloadListingUrl(const QString& host, const QString& type_);

// Fetches the listing. done(false, {}) for an empty body, and for a network
// error after the line "Get_GoogleDrive_JsonFile : <message>" written without
// the usual prefix. Otherwise done(true, the body as text).
void Get_GoogleDrive_JsonFile(const QString& url, QObject* context,
                              std::function<void(bool ok, const QString& listingText)> done,
                              const PageFetchSettings& settings = {});

// Parses the listing's text and gives the URL of the first element whose
// "title" equals filename_ exactly; empty when none does. Throws PellixError
// when the listing is not an object with an array "list", or nests deeper
// than 64 levels.
QString FindListedUrl(const QString& listingText, const QString& filename_, bool& found);

// Looks filename_ up in the listing of type_ on `host`: done(true, url) when
// listed, done(false, {}) when not (or when the listing cannot be fetched);
// abandon(message) when the listing is not readable as a listing.
void Get_DownLoad_FileId(const QString& host, const QString& type_, const QString& filename_, QObject* context,
                         std::function<void(bool found, const QString& url)> done,
                         std::function<void(const QString& message)> abandon,
                         const PageFetchSettings& settings = {});

// The internal status messages of a download thread (compact JSON).
QString DownloadCompleteMessage(const QString& file, const QString& orgName, bool excute);
QString DownloadErrorMessage(const QString& file, const QString& orgName, const QString& error);

using TOnDownLoadStatus = std::function<void(const QString& Status_)>;

// One background download of an update archive: runs the HTTPS file fetch
// and reports the outcome to OnDownLoadStatus, on its own thread. Owns
// itself: GoogleDrive_DownLoad_Thread_Create starts it and nobody keeps it.
class TGDriveDownloadThread {
public:
    QString SourceUrl;
    QString DestPath;
    QString Original_Name;          // never set by the system: reported as ""
    bool Excute_Installer = false;
    TOnDownLoadStatus OnDownLoadStatus;
    DownloadSettings Settings;
    std::function<void()> Finished;   // called once, at the very end, in every case

    // The thread body: attempts until one is done (bounded), then Finished.
    void Execute();

    // An attempt whose file has vanished again is repeated, but not for ever.
    static constexpr int MaxAttempts = 3;

private:
    bool runAttempt();   // true when done

    QString FRedirect_Url_;
    uint32_t FTc_ = 0;
};

// Starts one download of src_ into dest on a thread of its own and returns
// at once. `receiver` gets the status message; `finished` runs when the
// thread has ended (on that thread).
void GoogleDrive_DownLoad_Thread_Create(const QString& src_, const QString& dest, TOnDownLoadStatus receiver,
                                        std::function<void()> finished, const DownloadSettings& settings = {});
