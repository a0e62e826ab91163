#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// Outcome of one file download.
struct DownloadOutcome {
    bool saved = false;   // the whole body is on disk under the destination name
    QString error;        // why not, when !saved
    bool refused = false; // the body arrived but is not the archive that was signed
};

struct DownloadSettings {
    int connectTimeoutMs = 3000;
    int firstByteTimeoutMs = 10000;
    int inactivityTimeoutMs = 60000;      // a stalled server must not hold updates for ever
    int totalTimeoutMs = 30 * 60 * 1000;  // nor one that trickles
    qint64 maxBytes = 1024ll << 20;       // larger bodies are refused
    // What the signed release statement promises, when known: the body may
    // not be longer (checked before and during the transfer), and a body of
    // another size or SHA-256 (computed as the bytes arrive) is refused and
    // never appears under the destination name.
    qint64 expectedBytes = -1;
    QByteArray expectedSha256;
    // Folder whose *.pem certificates are trusted for https, besides the
    // system's store; TLS 1.2 or newer, certificates always verified.
    QString trustFolder;
};

using DownloadDone = std::function<void(const DownloadOutcome&)>;

// Every download writes a temporary file beside the destination and renames
// it into place only once the body is complete; a failed download leaves no
// file carrying the destination's name. Only http and https are fetched;
// any other scheme fails with "Unknown Protocol" before a request is sent.

// The plain downloader of the update cycle: GET of SourceFile into DestFile.
// Follows at most 5 redirects, only to http/https and never from https to
// http. Asynchronous on the calling thread's event loop; `done` runs once,
// later, with true exactly when the file was saved (never if `context` is
// destroyed first).
void DownloadFile(const QString& SourceFile, const QString& DestFile, QObject* context,
                  std::function<void(bool saved)> done, const DownloadSettings& settings = {});
// The same, telling the whole outcome (why it failed, whether it was refused).
void downloadPlain(const QString& SourceFile, const QString& DestFile, QObject* context, DownloadDone done,
                   const DownloadSettings& settings = {});

// One attempt of the HTTPS file fetch, asynchronous: a HEAD probe of
// SourceFile whose errors are ignored and whose first redirect (3xx other
// than 304, with a Location) is stored in redirectUrl_ (in/out: a target
// captured by an earlier attempt stays); then, when redirectUrl_ is not
// empty, a GET of that URL instead of SourceFile. The GET follows no
// redirect: any answer outside 2xx fails with its status line as the error
// ("HTTP/1.1 404 Not Found"). DestFile is deleted before the GET.
// Accept "*/*", user agent "Mozilla/5.0 (compatible; MSIE 7.0; Windows NT 5.1)".
// `redirectUrl_` must outlive the attempt.
void StartHttpGet(const QString& SourceFile, const QString& DestFile, QString& redirectUrl_,
                  QObject* context, DownloadDone done, const DownloadSettings& settings = {});

// The same attempt, blocking: runs its own event loop on the calling thread
// until the attempt has ended. Meant for the download thread, which has
// nothing else to serve; never call it on the main thread.
DownloadOutcome downloadOverHttp(const QString& SourceFile, const QString& DestFile,
                                     QString& redirectUrl_, const DownloadSettings& settings = {});
