/*
 * Downloads one HTTP(S) resource into a destination file through DownloadJob. The body streams
 * into a QSaveFile beside the destination while it is counted and hashed with SHA-256. The file is
 * committed only after a success status, and only when the expected size and hash, where given,
 * match. In Plain mode the job follows up to kMaxPlainRedirects redirects. ProbeThenGet first
 * sends a HEAD request, stores that request's redirect in the caller's string, and then makes one
 * GET that follows no further redirects. downloadOverHttp runs a local event loop so that the
 * asynchronous job can be used as a blocking call.
 */
#include "update/HttpDownload.h"
#include "update/HttpExchange.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// This counts the redirects of Plain mode only. The first five are followed and a sixth fails.
constexpr int kMaxPlainRedirects = 5;
constexpr char kProbeUserAgent[] = "Mozilla/5.0 (compatible; MSIE 7.0; Windows NT 5.1)";

QString unknownProtocol()
{
    return QStringLiteral("Unknown Protocol");
}

// One download into one destination: the body goes to a temporary file
// beside it, which is renamed into place only when the answer is complete.
class DownloadJob : public QObject {
public:
    enum class Mode { Plain, ProbeThenGet };

    DownloadJob(Mode mode, QString source, QString dest, QString* redirectUrl, DownloadSettings settings,
                DownloadDone done, QObject* parent)
        : QObject(parent), mode_(mode), source_(std::move(source)), dest_(std::move(dest)),
          redirectUrl_(redirectUrl), settings_(std::move(settings)), done_(std::move(done))
    {
    }

    void begin()
    {
        const QUrl url(source_);
        // A source that is not HTTP or HTTPS fails on the next event-loop pass, so done never runs
        // inside begin().
        if (!IsHttpScheme(url))
            return failLater(unknownProtocol());
        if (mode_ == Mode::ProbeThenGet)
            probe(url);
        else
            get(url);
    }

private:
    HttpExchangeSettings exchangeSettings(const QByteArray& method) const
    {
        HttpExchangeSettings s;
        s.method = method;
        s.userAgent = kProbeUserAgent;
        s.accept = "*/*";
        s.connectTimeoutMs = settings_.connectTimeoutMs;
        s.firstByteTimeoutMs = settings_.firstByteTimeoutMs;
        s.readTimeoutMs = settings_.inactivityTimeoutMs;
        s.totalTimeoutMs = settings_.totalTimeoutMs;
        // A known expected size caps the body: expected 1000 with maxBytes 5000 gives 1000. An
        // expected size of -1 leaves 5000.
        s.maxBodyBytes = settings_.expectedBytes >= 0 ? std::min(settings_.expectedBytes, settings_.maxBytes)
                                                      : settings_.maxBytes;
        s.trustFolder = settings_.trustFolder;
        return s;
    }

    void probe(const QUrl& url)
    {
        auto* head = new HttpExchange(exchangeSettings("HEAD"), this);
        // Only ProbeThenGet reaches here, and only in that mode is redirectUrl_ non-null, because
        // Plain mode passes nullptr.
        head->start(url, [this, head, url](const HttpExchangeResult& r) {
            head->deleteLater();
            // Only the first redirect of the probe is kept; its other errors do not matter.
            if (r.isRedirect() && !r.location.isEmpty())
                *redirectUrl_ = url.resolved(QUrl(QString::fromUtf8(r.location))).toString();
            // A redirect stored by an earlier call is used again even when this probe gets no
            // redirect.
            const QUrl target = redirectUrl_->isEmpty() ? url : QUrl(*redirectUrl_);
            if (!IsHttpScheme(target))
                return fail(unknownProtocol());
            get(target);
        });
    }

    void get(const QUrl& url)
    {
        // The destination is opened once per job, so the GETs after a redirect keep writing into
        // the same temporary file.
        if (!file_) {
            // No archive of that name may be left from before when this one fails.
            if (QFile::exists(dest_) && !QFile::remove(dest_))
                return failLater(QStringLiteral("Cannot replace %1").arg(dest_));
            file_ = std::make_unique<QSaveFile>(dest_);
            // Without a temporary file, open() fails instead of writing straight into the
            // destination.
            file_->setDirectWriteFallback(false);
            if (!file_->open(QIODevice::WriteOnly))
                return failLater(QStringLiteral("Cannot create %1: %2").arg(dest_, file_->errorString()));
        }
        HttpExchangeSettings s = exchangeSettings("GET");
        QSaveFile* file = file_.get();
        // A redirect's body never reaches the sink, so the digest covers only the archive.
        digest_.reset();
        // Each GET starts a fresh count and hash, so only the last answer's body is compared.
        written_ = 0;
        s.bodySink = [this, file](const QByteArray& chunk) {
            digest_.addData(chunk);
            written_ += chunk.size();
            // Non-empty text reports a short write to the exchange, and empty text means the chunk
            // was stored.
            if (file->write(chunk) != chunk.size())
                return QStringLiteral("Unable to write to %1: %2").arg(file->fileName(), file->errorString());
            return QString();
        };
        auto* exchange = new HttpExchange(std::move(s), this);
        exchange->start(url, [this, exchange, url](const HttpExchangeResult& r) {
            exchange->deleteLater();
            onGetFinished(url, r);
        });
    }

    void onGetFinished(const QUrl& url, const HttpExchangeResult& r)
    {
        if (r.transportError)
            return fail(r.errorMessage);
        if (r.isSuccess()) {
            // An expected size below zero skips the size check, and an empty expectedSha256 skips
            // the hash check. A size mismatch is reported before any hash is compared.
            if (settings_.expectedBytes >= 0 && written_ != settings_.expectedBytes)
                return refuse(QStringLiteral("%1 bytes arrived, the release statement says %2")
                                  .arg(written_).arg(settings_.expectedBytes));
            if (!settings_.expectedSha256.isEmpty() && digest_.result() != settings_.expectedSha256)
                return refuse(QStringLiteral("the SHA-256 of what arrived does not match the release statement"));
            // commit() renames the temporary file onto dest_.
            if (!file_->commit())
                return fail(QStringLiteral("Unable to write to %1: %2").arg(dest_, file_->errorString()));
            file_.reset();
            return finish({true, {}});
        }
        if (mode_ == Mode::Plain && r.isRedirect() && !r.location.isEmpty()) {
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(r.location)));
            if (!IsHttpScheme(next))
                return fail(unknownProtocol());
            // A redirect from HTTPS to HTTP is refused. One from HTTP to HTTPS is allowed.
            if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                && next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("Redirect from https to http refused"));
            if (++redirects_ > kMaxPlainRedirects)
                return fail(QStringLiteral("Too many redirects"));
            return get(next);
        }
        // A redirect answer to the fetch's GET is not an archive: it fails like any other.
        fail(r.statusLine());
    }

    void failLater(const QString& error)
    {
        // Deferring the failure keeps done out of the caller's own stack.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
    }

    void fail(const QString& error)
    {
        if (file_)
            file_->cancelWriting();
        // After cancelWriting, destroying the QSaveFile discards its temporary file and leaves
        // dest_ absent.
        file_.reset();   // removes the temporary file
        finish({false, error});
    }

    void refuse(const QString& error)
    {
        if (file_)
            file_->cancelWriting();
        file_.reset();
        // The third field marks the outcome as refused, which DownloadErrorMessage turns into
        // "refused": true.
        finish({false, error, true});
    }

    void finish(const DownloadOutcome& outcome)
    {
        // Clearing done_ guarantees at most one call. deleteLater only schedules the deletion, so
        // the object is still valid while done runs.
        auto done = std::exchange(done_, nullptr);
        deleteLater();
        if (done)
            done(outcome);
    }

    Mode mode_;
    QString source_;
    QString dest_;
    QString* redirectUrl_;
    DownloadSettings settings_;
    DownloadDone done_;
    std::unique_ptr<QSaveFile> file_;
    QCryptographicHash digest_{QCryptographicHash::Sha256};
    qint64 written_ = 0;
    int redirects_ = 0;
};

} // namespace

void DownloadFile(const QString& SourceFile, const QString& DestFile, QObject* context,
                  std::function<void(bool saved)> done, const DownloadSettings& settings)
{
    auto* job = new DownloadJob(DownloadJob::Mode::Plain, SourceFile, DestFile, nullptr, settings,
                                [done = std::move(done)](const DownloadOutcome& o) { done(o.saved); }, context);
    job->begin();
}

void downloadPlain(const QString& SourceFile, const QString& DestFile, QObject* context, DownloadDone done,
                   const DownloadSettings& settings)
{
    auto* job = new DownloadJob(DownloadJob::Mode::Plain, SourceFile, DestFile, nullptr, settings, std::move(done), context);
    job->begin();
}

void StartHttpGet(const QString& SourceFile, const QString& DestFile, QString& redirectUrl_,
                  QObject* context, DownloadDone done, const DownloadSettings& settings)
{
    auto* job = new DownloadJob(DownloadJob::Mode::ProbeThenGet, SourceFile, DestFile, &redirectUrl_, settings,
                                std::move(done), context);
    job->begin();
}

DownloadOutcome downloadOverHttp(const QString& SourceFile, const QString& DestFile,
                                     QString& redirectUrl_, const DownloadSettings& settings)
{
    QEventLoop loop;
    // The job is a child of this local object, so it is deleted with it when the function returns.
    QObject context;
    // This outcome is returned if the loop ends without the callback having run.
    DownloadOutcome outcome{false, QStringLiteral("Download did not finish")};
    bool finished = false;
    StartHttpGet(SourceFile, DestFile, redirectUrl_, &context, [&](const DownloadOutcome& o) {
        outcome = o;
        finished = true;
        loop.quit();
    }, settings);
    // If done has already run, for instance during begin(), its quit() had no effect, so exec()
    // would never return. The flag skips the loop in that case.
    if (!finished)
        loop.exec();
    return outcome;
}
