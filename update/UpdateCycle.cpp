/*
 * Drives the update runs on the event loop, one at a time. checkForUpdate stops the timer, gives
 * the run a new number and starts the stuck guard; each asynchronous answer re-enters through
 * step, which drops answers that carry an older number and turns exceptions into an ended run. A
 * run reads the version page, then either refreshes the catalogue or does the listing lookup, the
 * optional notice and the download. endRun is the one place that clears runActive_, advances run_
 * and re-arms the timer. A shared atomic flag stops a second download while one, possibly on
 * another thread, still holds it.
 */
#include "update/UpdateCycle.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ProcessExcept.h"
#include "common/SecretMask.h"
#include "common/ExecutableInfo.h"
#include "installer/Installer.h"
#include "update/ExtractSSL.h"
#include "update/SelfUpdate.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

QString TrueFalse(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Releases the one-download slot exactly once, from whichever thread.
std::function<void()> SlotReleaser(std::shared_ptr<std::atomic<bool>> busy)
{
    // Only the first call clears busy, so a late second call (from the catch path and the thread's
    // finished, say) cannot clear a flag that a newer download has set.
    auto released = std::make_shared<std::atomic<bool>>(false);
    return [busy = std::move(busy), released] {
        if (!released->exchange(true))
            busy->store(false);
    };
}

} // namespace

UpdateCycle::UpdateCycle(QTimer& timer, QString& announcedVersion, UpdateCycleConfig config, UpdateHooks hooks,
                         UpdateNotice notice, QObject* parent)
    : QObject(parent), timer_(timer), announcedVersion_(announcedVersion), config_(std::move(config)), hooks_(std::move(hooks)),
      notice_(std::move(notice))
{
    // Single-shot: a run whose listing or catalogue step never answers is ended by this timeout,
    // and endRun then re-arms the main timer.
    stuckGuard_.setSingleShot(true);
    connect(&stuckGuard_, &QTimer::timeout, this, [this] {
        DebugLog(0, QStringLiteral("Timer_UpdateTimer : run ended, no answer"));
        endRun();
    });
}

UpdateCycle::~UpdateCycle() = default;

QString UpdateCycle::NoticeText(const QString& version)
{
    return QStringLiteral("Cdkey Server (ver : %1) 을 업데이트 합니다. 잠시 가다려 주세요...").arg(version);
}

QString UpdateCycle::NoticeCaption()
{
    return QStringLiteral("Cdkey Server Update");
}

QString UpdateCycle::pageScheme() const
{
    return config_.plainHttp ? QStringLiteral("http") : QStringLiteral("https");
}

void UpdateCycle::announceInstalled()
{
    const QString marker = config_.exePath + QLatin1String(InstalledMarkerFileName);
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // At most 80 bytes are read. The marker is removed before the check, so an empty or unusable
    // version is dropped and never reported.
    const QString version = QString::fromLatin1(file.read(80)).trimmed();
    file.close();
    QFile::remove(marker);
    if (!IsUsableVersionText(version))
        return;
    DebugLog(0, QStringLiteral("Update : version %1 installed").arg(version));
    emit updateInstalled(version);
}

void UpdateCycle::checkForUpdate()
{
    timer_.stop();
    if (runActive_)
        return;   // cannot happen while the timer is off during a run
    // run_ is zero only before the first run, because every run and every endRun increments it.
    if (run_ == 0) {
        announceInstalled();
        // The trust folder the page fetch reads was written only before a
        // download-thread update: on a fresh folder the first HTTPS check
        // failed against the distribution CA the build carries.
        if (!config_.plainHttp)
            ExtractSSL(config_.exePath);
    }
    if (config_.plainHttp)
        DebugLog(0, QStringLiteral("Check_Version : plain HTTP for the version page and listing (cdset.ini [update] "
                                   "plain_http); anyone on the path can read and change them"));
    runActive_ = true;
    // run_ goes up here and again in endRun: the first run is number 1, and once it ends run_ is
    // 2, so a late answer carrying 1 fails the check in step.
    const quint64 run = ++run_;
    stuckGuard_.start(config_.stuckRunMs);
    // Starting the check is itself a step, so a throw while sending the request ends the run; the
    // answer is wrapped in a second step so it is ignored once the run has ended.
    step(run, [this, run] {
        checkVersion([this, run](bool due) { step(run, [this, due] { afterCheck(due); }); });
    });
}

void UpdateCycle::step(quint64 run, const Step& body)
{
    // This drops answers both when a newer run has begun and when this run has already ended,
    // since endRun advances run_.
    if (run != run_ || !runActive_)
        return;
    try {
        body();
    } catch (const UpdateRefusal& refusal) {
        // A refusal ends the run like any error but also emits updateRefused; endRun comes first,
        // so listeners see the timer already armed.
        ProcessExcept(refusal);
        endRun();
        emit updateRefused(refusal.message());
    } catch (const std::exception& error) {
        ProcessExcept(error);
        endRun();
    }
}

std::function<void(const QString&)> UpdateCycle::abandonFor(quint64 run)
{
    // QPointer makes the callback a no-op after the cycle is destroyed; otherwise the message is
    // thrown as a PellixError inside step, so it is logged and ends the run.
    QPointer<UpdateCycle> self(this);
    return [self, run](const QString& message) {
        if (self)
            self->step(run, [&message] { throw PellixError(message); });
    };
}

void UpdateCycle::endRun()
{
    // A second call does nothing, e.g. when the stuck guard fires after the run has already ended.
    if (!runActive_)
        return;
    runActive_ = false;
    ++run_;   // answers of the ended run are dropped
    stuckGuard_.stop();
    // The period defaults to 300000 ms, five minutes, from the end of the run and not from its
    // start.
    timer_.setInterval(config_.periodMs);
    timer_.start();
    emit runEnded();
}

void UpdateCycle::checkVersion(std::function<void(bool due)> done)
{
    const QString url = VersionPageUrl(DistributionHost(config_.siteCode, config_.servers), config_.siteCode, pageScheme());
    // The run number is taken when the request goes out, so an answer arriving after the stuck
    // guard has ended the run is dropped.
    const quint64 run = run_;
    FetchPage(url, this, [this, run, done = std::move(done)](const PageResponse& response) {
        step(run, [&] {
            // A network error or any status but 200 counts as "not due", so the run refreshes the
            // catalogue with the game-list URL kept from an earlier successful check, if any.
            if (response.networkError) {
                DebugLog(0, QStringLiteral("Check_ServerAlive : "));
                return done(false);
            }
            if (response.statusCode != 200)
                return done(false);
            const VersionPage page = ParseVersionPage(response.text());
            // This writes through to the server's own field, so the server sees the announced
            // version as soon as the page parses.
            announcedVersion_ = page.cdkeyver;
            gameListUrl_ = page.gamelist;
            useGoogleDrive_ = page.useGoogleDrive;
            const QString own = GetAppVersionStr(config_.exeFilePath);
            DebugLog(1, QStringLiteral("%1, %2").arg(announcedVersion_, own));
            DebugLog(1, QStringLiteral("GameList : %1").arg(gameListUrl_));
            // Any difference counts as due, not only a higher version: "1.2.4" against an own
            // "1.2.3" is due, and an empty page value never is.
            bool due = !announcedVersion_.isEmpty() && announcedVersion_ != own;
            if (due && !IsUsableVersionText(announcedVersion_)) {
                DebugLog(0, QStringLiteral("Check_Version : unusable version text, no update"));
                due = false;
            }
            done(due);
        });
    }, config_.page);
}

void UpdateCycle::afterCheck(bool due)
{
    if (due)
        startUpdate();
    else
        refreshCatalogue();
}

void UpdateCycle::refreshCatalogue()
{
    // With no catalogue URL or no hook the run ends here, and the timer is re-armed.
    if (gameListUrl_.isEmpty() || !hooks_.fetchGameCatalogue)
        return endRun();
    hooks_.fetchGameCatalogue(gameListUrl_, resume(&UpdateCycle::catalogueChecked), abandonFor(run_));
}

void UpdateCycle::catalogueChecked(bool stored)
{
    if (stored && hooks_.loadGameCatalogue)
        hooks_.loadGameCatalogue();
    endRun();
}

void UpdateCycle::startUpdate()
{
    // An early check, so the listing is not fetched while a download is running; download() checks
    // again, atomically.
    if (downloadBusy_->load()) {
        DebugLog(0, QStringLiteral("Timer_UpdateTimer : update download still running"));
        return endRun();
    }
    // For an executable whose base name is B and a version of 1.2.4, this gives B.1.2.4.zip in the
    // executable's folder.
    archivePath_ = config_.exePath + ArchiveName(config_.exeFilePath, announcedVersion_);
    downloadUrl_.clear();
    // With the use_google_drive flag, the FTP URL is the fallback kept when the listing finds
    // nothing; ExtractSSL refreshes the trust folder first.
    if (useGoogleDrive_) {
        ExtractSSL(config_.exePath);
        downloadUrl_ = FtpArchiveUrl(config_.servers.ftp, config_.siteCode, ArchiveName(config_.exeFilePath, announcedVersion_));
    }
    // Without a lookup hook, the run goes on as if nothing were listed: downloadUrl_ keeps the FTP
    // URL or stays empty.
    if (!hooks_.findArchiveUrl)
        return listingChecked({});
    hooks_.findArchiveUrl(config_.siteCode, ArchiveName(config_.exeFilePath, announcedVersion_), announcedVersion_,
                          resume(&UpdateCycle::listingChecked), abandonFor(run_));
}

void UpdateCycle::listingChecked(const ListedArchive& listed)
{
    // Thrown so that step logs it, ends the run and emits updateRefused.
    if (!listed.refusal.isEmpty())
        throw UpdateRefusal(listed.refusal);
    // A replay of the release in place, or of the one an operator rolled
    // back from: nothing to do, and nothing to say every five minutes.
    if (listed.alreadyInstalled)
        return endRun();
    // A listed URL replaces the FTP fallback; otherwise the fallback stays.
    if (listed.found)
        downloadUrl_ = listed.url;
    DebugLog(0, QStringLiteral("%1, %2, %3, googledrive : %4")
                    .arg(TrueFalse(IsWin64()), MaskUrlPasswords(downloadUrl_), archivePath_, TrueFalse(useGoogleDrive_)));
    if (!notice_)
        return download();
    // The download waits until the notice closes. resume ties it to this run, so if the stuck
    // guard has ended the run by then, the download never starts.
    notice_(NoticeText(announcedVersion_), NoticeCaption(), resume(&UpdateCycle::download));
}

void UpdateCycle::download()
{
    const QString url = downloadUrl_;
    const QString archivePath = archivePath_;
    // A download of an earlier run may have started meanwhile (while the notice was up).
    if (downloadBusy_->exchange(true)) {
        DebugLog(0, QStringLiteral("Timer_UpdateTimer : update download still running"));
        return endRun();
    }
    auto release = SlotReleaser(downloadBusy_);

    if (useGoogleDrive_) {
        if (!hooks_.startArchiveDownload) {
            release();
            return endRun();
        }
        try {
            // The slot's releaser serves as finished, so the thread frees the slot when it ends;
            // if starting throws, the slot is freed here and the error goes on to step.
            hooks_.startArchiveDownload(url, archivePath, release, refusalRelay());
        } catch (...) {
            release();
            throw;
        }
        // The run ends at once: the timer runs again while the thread downloads, and the busy flag
        // keeps later runs from starting another download.
        return endRun();   // the thread lives on by itself
    }

    // The plain download has its own time-outs; the stuck-run guard is for
    // steps that may never answer.
    stuckGuard_.stop();
    const quint64 run = run_;
    // The slot is released before step, so it is freed even when the step is dropped because the
    // run has already ended.
    downloadPlain(url, archivePath, this, [this, run, archivePath, release](const DownloadOutcome& outcome) {
        release();
        step(run, [&] { plainDownloadEnded(outcome, archivePath); });
    }, ExpectSignedArchive(config_.download, archivePath));
}

void UpdateCycle::plainDownloadEnded(const DownloadOutcome& outcome, const QString& archivePath)
{
    const QString name = QFileInfo(archivePath).fileName();
    // A refused archive is deleted with its statement, and the refusal reaches updateRefused
    // through step.
    if (outcome.refused) {
        RemoveArchiveAndStatement(archivePath);
        throw UpdateRefusal(QStringLiteral("Update archive %1 refused, the running version stays : %2")
                                .arg(name, outcome.error));
    }
    // Not refused but not saved either: the partial files are removed and the run ends without a
    // refusal, so the next run tries again.
    if (!outcome.saved) {
        RemoveArchiveAndStatement(archivePath);   // the next run fetches the statement again
        DebugLog(0, QStringLiteral("Timer_UpdateTimer : download of %1 abandoned, retried next run : %2")
                        .arg(name, outcome.error));
        return endRun();
    }
    // A throwing hand-off is caught by step, which ends the run; otherwise endRun follows the
    // hand-off.
    if (hooks_.RunInstallerHandOff)
        hooks_.RunInstallerHandOff(archivePath);
    endRun();
}

UpdateHooks::Refused UpdateCycle::refusalRelay()
{
    // The relay may be called on the download thread: self is only read there to find the target,
    // and the signal itself is emitted on the cycle's thread.
    QPointer<UpdateCycle> self(this);
    return [self](const QString& reason) {
        // Queued to the cycle's thread; dropped when the cycle is gone by then.
        if (UpdateCycle* cycle = self.data())
            QMetaObject::invokeMethod(cycle, [self, reason] {
                if (self)
                    emit self->updateRefused(reason);
            }, Qt::QueuedConnection);
    };
}
