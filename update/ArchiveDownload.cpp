/*
 * Finds one file in a download listing and downloads an update archive on a background thread.
 * fetchListedFile calls fetchListing for the listing text, then readListingEntry picks the element
 * whose title matches. CheckListedScheme then stops an HTTPS listing from pointing at a non-HTTPS
 * archive, and the result goes to either done or abandon. startArchiveDownload hands an
 * ArchiveDownload to a new QThread. Its run() repeats runAttempt, which blocks in downloadOverHttp
 * and then sends a compact JSON status message to onStatus_. Only after that does finished_ run.
 */
#include "update/ArchiveDownload.h"

#include "common/JsonMembers.h"
#include "common/JsonNesting.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"

#include <QFileInfo>
#include <QUrl>
#include <QThread>

namespace {

using Json = nlohmann::json;

// dump() with no indent argument gives single-line JSON with no spaces, for example
// {"command":"download_complete","file":"a.zip","org_name":"","excute":true}.
QString Compact(const Json& object)
{
    return QString::fromStdString(object.dump());
}

} // namespace

QString DownloadListingUrl(const QString& host, const QString& type_, const QString& scheme)
{
    return QStringLiteral("%1://%2/inst/googledrive/%3.json").arg(scheme, host, type_);
}

void fetchListing(const QString& url, QObject* context,
                              std::function<void(bool ok, const QString& listingText)> done,
                              const PageFetchSettings& settings)
{
    FetchPage(url, context, [done = std::move(done)](const PageResponse& page) {
        // A network error is logged and reported as done(false) before the body is ever read.
        if (page.networkError) {
            DebugLogRaw(QStringLiteral("Get_GoogleDrive_JsonFile : ") + page.errorMessage);
            return done(false, {});
        }
        const QString text = page.text();
        // An empty body also counts as a failed fetch, so callers never parse empty text.
        if (text.isEmpty())
            return done(false, {});
        done(true, text);
    }, settings);
}

ListedFile readListingEntry(const QString& listingText, const QString& filename_)
{
    const Json listing = ParseNestingBoundedJson<Json>(listingText.toStdString(), QStringLiteral("The download listing"));
    // A text that does not parse comes back as a discarded value, not an exception, so it is
    // rejected here together with non-object JSON.
    if (listing.is_discarded() || !listing.is_object())
        throw PellixError(QStringLiteral("The download listing is not a JSON object"));
    const auto list = listing.find("list");
    if (list == listing.end() || !list->is_array())
        throw PellixError(QStringLiteral("The download listing has no array \"list\""));
    // The first element wins, and the title must match exactly, case included. A later duplicate
    // title is never looked at.
    for (const Json& element : *list) {
        if (ReadMemberText(element, "title") == filename_)
            return {true, ReadMemberText(element, "down_url"), ReadMemberText(element, "statement"),
                    ReadMemberText(element, "signature")};
    }
    // No match gives found == false and three empty strings.
    return {};
}

QString FindListedUrl(const QString& listingText, const QString& filename_, bool& found)
{
    const ListedFile listed = readListingEntry(listingText, filename_);
    found = listed.found;
    return listed.url;
}

void CheckListedScheme(const QString& listingUrl, const QString& filename_, const QString& listedUrl)
{
    const auto https = QLatin1String("https");
    if (QUrl(listingUrl).scheme().compare(https, Qt::CaseInsensitive) == 0
        && QUrl(listedUrl).scheme().compare(https, Qt::CaseInsensitive) != 0)
        throw PellixError(QStringLiteral("The download listing came over HTTPS but sends %1 over %2; update refused")
                              .arg(filename_, QUrl(listedUrl).scheme().isEmpty() ? QStringLiteral("no scheme")
                                                                                 : QUrl(listedUrl).scheme()));
}

void fetchListedFile(const QString& listingUrl, const QString& filename_, QObject* context,
                     std::function<void(const ListedFile& listed)> done,
                     std::function<void(const QString& message)> abandon, const PageFetchSettings& settings)
{
    fetchListing(listingUrl, context,
        [listingUrl, filename_, done = std::move(done), abandon = std::move(abandon)](bool ok, const QString& listing) {
            // A listing that cannot be fetched counts as "not listed", not as an error.
            if (!ok)
                return done({});
            ListedFile listed;
            try {
                listed = readListingEntry(listing, filename_);
                // The scheme check runs only for a file that was found, because an empty URL would
                // always fail it.
                if (listed.found)
                    CheckListedScheme(listingUrl, filename_, listed.url);
            } catch (const PellixError& error) {
                return abandon(error.message());
            }
            // done is called outside the try, so a PellixError thrown by done itself propagates
            // and is never turned into abandon.
            done(listed);
        }, settings);
}

QString DownloadCompleteMessage(const QString& file, const QString& orgName, bool excute)
{
    return Compact(Json{{"command", "download_complete"},
                        {"file", file.toStdString()},
                        {"org_name", orgName.toStdString()},
                        {"excute", excute}});
}

QString DownloadErrorMessage(const QString& file, const QString& orgName, const QString& error, bool refused)
{
    Json message{{"command", "download_error"},
                 {"file", file.toStdString()},
                 {"org_name", orgName.toStdString()},
                 {"error", error.toStdString()}};
    // "refused" appears only when true, so an ordinary error message keeps its four members.
    if (refused)
        message["refused"] = true;
    return Compact(message);
}

// originalName_ and runsInstaller_ are not set here, so every message reports "" and excute true.
// redirectUrl_ starts empty.
ArchiveDownload::ArchiveDownload(QString sourceUrl, QString destPath, DownloadStatusHandler onStatus,
                                 DownloadSettings settings, std::function<void()> finished)
    : sourceUrl_(std::move(sourceUrl)), destPath_(std::move(destPath)), onStatus_(std::move(onStatus)),
      settings_(std::move(settings)), finished_(std::move(finished))
{
}

bool ArchiveDownload::runAttempt()
{
    // redirectUrl_ is passed by reference and kept in the object. A redirect that the first
    // attempt's probe finds therefore becomes the target of later attempts as well.
    const DownloadOutcome outcome = downloadOverHttp(sourceUrl_, destPath_, redirectUrl_, settings_);
    const bool saved = outcome.saved;
    // The result is true (finished) for every failure and for a saved file that still exists. It
    // is false only when the file was saved and has vanished again, which is the one case that is
    // retried.
    if (!onStatus_)
        return !saved || QFileInfo::exists(destPath_);
    const QString message = saved ? DownloadCompleteMessage(destPath_, originalName_, runsInstaller_)
                                  : DownloadErrorMessage(destPath_, originalName_, outcome.error, outcome.refused);
    try {
        onStatus_(message);
    } catch (const std::exception& error) {
        // What the receiver could not do is reported like a failed download.
        try {
            // If the handler throws, it is told once more, through an error message built from
            // that exception. A second throw is only logged.
            onStatus_(DownloadErrorMessage(destPath_, originalName_, ErrorMessage(error)));
        } catch (const std::exception& again) {
            DebugLog(0, QStringLiteral("TGDriveDownloadThread : ") + ErrorMessage(again));
        }
        // A handler that failed ends the download loop with no further attempt, even if the file
        // is gone.
        return true;
    }
    return !saved || QFileInfo::exists(destPath_);
}

void ArchiveDownload::run()
{
    startTick_ = SystemClock::instance().tickCount();
    DebugLog(1, QStringLiteral("DownLoad Start : %1").arg(startTick_));
    // At most MaxAttempts (3) downloads are made, with a 1 ms pause between them.
    for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
        if (runAttempt())
            break;
        QThread::msleep(1);
    }
    DebugLog(1, QStringLiteral("DownLoad Stop : %1").arg(TickElapsed(startTick_, SystemClock::instance().tickCount())));
    // finished_ runs on the worker thread, whatever the outcome.
    if (finished_)
        finished_();
}

void startArchiveDownload(const QString& src_, const QString& dest, DownloadStatusHandler receiver,
                          std::function<void()> finished, const DownloadSettings& settings)
{
    // The lambda's copy of the shared_ptr keeps the download alive for as long as the thread's
    // function object exists, so no other owner is needed.
    auto download = std::make_shared<ArchiveDownload>(src_, dest, std::move(receiver), settings, std::move(finished));

    // Everything is set before the thread starts; the thread object frees
    // itself once the body has returned.
    QThread* thread = QThread::create([download] { download->run(); });
    // deleteLater is processed by the event loop of the thread that created the QThread, after
    // run() has returned.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::NormalPriority);
}
