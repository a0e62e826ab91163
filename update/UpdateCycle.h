#pragma once

#include "update/HttpDownload.h"
#include "update/PageFetch.h"
#include "update/UpdateHooks.h"
#include "update/VersionPage.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

// Shows the self-closing update notice; calls `closed` once when it has
// closed (OK or after 3000 ms). Must not block the event loop.
using UpdateNotice = std::function<void(const QString& text, const QString& caption, std::function<void()> closed)>;

struct UpdateCycleConfig {
    QString siteCode;
    QString exePath;       // the executable's folder, with a trailing separator
    QString exeFilePath;   // the running executable (its version and base name)
    UpdateServers servers = UpdateServers::fromBuild();
    PageFetchSettings page;
    DownloadSettings download;
    int periodMs = 300000;
    // The operator's setting ([update] plain_http=1 in cdset.ini): the version
    // page and the listing over plain HTTP, with a warning line every run.
    bool plainHttp = false;
    // A run whose listing or catalogue step never answers is ended after
    // this long, so the timer is always armed again.
    int stuckRunMs = 10 * 60 * 1000;
};

// The update cycle of updateTimer_, asynchronous on the main thread's event
// loop: one run reads the version page, then either updates (listing,
// notice, download, hand-off) or refreshes the game catalogue. The timer is
// off while a run goes on and armed with the period once its work has ended,
// in every case. Requests keep being served meanwhile: nothing here blocks.
class UpdateCycle : public QObject {
    Q_OBJECT
public:
    // `timer` is updateTimer_; `announcedVersion` the server's announcedVersion_ field.
    UpdateCycle(QTimer& timer, QString& announcedVersion, UpdateCycleConfig config, UpdateHooks hooks,
                UpdateNotice notice, QObject* parent = nullptr);
    ~UpdateCycle() override;

    // The handler of updateTimer_.
    void checkForUpdate();

    // The listing, download-thread, hand-off and catalogue operations; they
    // may be filled in after construction, before the first run.
    UpdateHooks& hooks() { return hooks_; }

    const QString& GameListUrl() const { return gameListUrl_; }
    bool UseGoogleDrive() const { return useGoogleDrive_; }
    bool runActive() const { return runActive_; }
    bool downloadRunning() const { return downloadBusy_->load(); }

    static QString NoticeText(const QString& version);
    static QString NoticeCaption();

    // "https", or "http" when the operator set plain HTTP.
    QString pageScheme() const;

signals:
    void runEnded();   // the timer has just been armed again
    // The server runs a version the installer has just put in place: emitted
    // once, at the first run after that start.
    void updateInstalled(const QString& version);
    // An update was turned down for what the distribution side sent (the
    // reason is the logged line); the running version stays.
    void updateRefused(const QString& reason);

private:
    using Step = std::function<void()>;

    void checkVersion(std::function<void(bool due)> done);
    void afterCheck(bool due);
    void refreshCatalogue();
    void catalogueChecked(bool stored);
    void startUpdate();
    void listingChecked(const ListedArchive& listed);
    void download();
    void announceInstalled();
    void plainDownloadEnded(const DownloadOutcome& outcome, const QString& archivePath);
    // Tells updateRefused on the main thread, from any thread.
    UpdateHooks::Refused refusalRelay();

    // A continuation of the current run for a hook or the notice to call:
    // it runs as a step of that run, or not at all once the run has ended
    // or the cycle is gone.
    template <typename... Args>
    std::function<void(Args...)> resume(void (UpdateCycle::*next)(Args...))
    {
        QPointer<UpdateCycle> self(this);
        const quint64 run = run_;
        return [self, run, next](Args... args) {
            if (self)
                self->step(run, [&] { (self.data()->*next)(args...); });
        };
    }

    // Runs one step of the current run; an error that leaves it abandons the
    // run (ProcessExcept) and re-arms the timer. Steps of an older run are dropped.
    void step(quint64 run, const Step& body);
    std::function<void(const QString&)> abandonFor(quint64 run);
    void endRun();

    QTimer& timer_;
    QString& announcedVersion_;
    UpdateCycleConfig config_;
    UpdateHooks hooks_;
    UpdateNotice notice_;

    QString gameListUrl_;
    bool useGoogleDrive_ = false;
    QString archivePath_;   // of the current run
    QString downloadUrl_;

    quint64 run_ = 0;
    bool runActive_ = false;
    QTimer stuckGuard_;
    // Shared with the download that holds it, which may end on another thread.
    std::shared_ptr<std::atomic<bool>> downloadBusy_ = std::make_shared<std::atomic<bool>>(false);
};
