#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// The answer of one page fetch.
struct PageResponse {
    // Failure to resolve or connect, connect or read time-out, broken
    // connection, a body over the size cap, or an answer outside 2xx
    // (redirects included: they are never followed).
    bool networkError = false;
    QString errorMessage;   // set together with networkError
    int statusCode = 0;     // 0 when no answer came
    QByteArray body;

    // The body decoded in the ANSI code page (CP949), no byte-order-mark detection.
    QString text() const;
};

struct PageFetchSettings {
    int connectTimeoutMs = 3000;
    int firstByteTimeoutMs = 3000;        // from the request being out to the answer's head
    int readTimeoutMs = 3000;             // longest silence while the answer comes in
    int totalTimeoutMs = 15000;           // a page that trickles is given up after this
    qint64 maxBodyBytes = 16ll << 20;     // pages are small; more is refused
    // Folder whose *.pem certificates are trusted for https URLs, besides
    // the system's store (exePath + "ssl32"). Empty: the system's store only.
    QString trustFolder;
};

using PageFetchDone = std::function<void(const PageResponse&)>;

// The small HTTP GET shared by the version check, the download listing and
// the catalogue download: HTTP/1.1, user agent "Mozilla/4.0", a fresh client
// per fetch, no cookies, no cache, no redirects followed.
//
// Starts the fetch on the calling thread's event loop and returns at once.
// `done` runs exactly once, later, on that thread; never if `context` is
// destroyed first (the fetch is then aborted).
void FetchPage(const QString& url, QObject* context, PageFetchDone done,
               const PageFetchSettings& settings = {});
