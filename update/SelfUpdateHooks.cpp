/*
 * Builds the UpdateHooks the update cycle calls. Each hook is bound to values taken once from the
 * config: the self-update context, the game.json path in the executable's folder, the distribution
 * host and the listing URL. The archive lookup fetches the listing entry, then has
 * CheckListedRelease judge its signed statement before anything downloads; an UpdateRefusal
 * becomes ListedArchive::refusal rather than an exception. The download and hand-off hooks pass
 * the same context on. Both catalogue hooks share the game.json path, so the fetch stores the file
 * the load then reads.
 */
#include "update/SelfUpdateHooks.h"

#include "update/ArchiveDownload.h"
#include "update/SelfUpdate.h"

#include "common/PellixError.h"

#include <QFileInfo>

UpdateHooks MakeUpdateHooks(const UpdateCycleConfig& config, QObject* context,
                            std::function<void(const CatalogueLists&)> setLists)
{
    // The context pairs the executable's folder and bare file name with StartInstallerDetached as
    // the launcher that the hand-off code receives.
    const SelfUpdateContext self{config.exePath, QFileInfo(config.exeFilePath).fileName(), StartInstallerDetached};
    const QString gameJson = config.exePath + QStringLiteral("game.json");
    const QString host = DistributionHost(config.siteCode, config.servers);

    UpdateHooks hooks;
    // The listing URL is fixed here, so its scheme follows plainHttp as it stood when the hooks
    // were built.
    const QString listingUrl = DownloadListingUrl(host, config.siteCode,
                                                  config.plainHttp ? QStringLiteral("http") : QStringLiteral("https"));
    // Everything is captured by value, so the hook stays valid after `config` is gone; `context`
    // goes to the fetch as the owner of its request.
    hooks.findArchiveUrl = [self, listingUrl, context, page = config.page](const QString& type_, const QString& filename_,
                                                                          const QString& version, auto done, auto abandon) {
        // The listing carries the signed release statement: checked, and kept
        // beside where the archive will land, before anything downloads.
        auto listed = [self, type_, filename_, version, done = std::move(done)](const ListedFile& file) {
            ListedArchive answer;
            // Not listed: done gets found=false and an empty refusal, so the cycle keeps whatever
            // download URL it already had.
            if (!file.found)
                return done(answer);
            try {
                const ListedRelease release
                    = CheckListedRelease(self, type_, version, filename_, file.statement, file.signature);
                // An AlreadyInstalled verdict clears found, so the cycle ends the run quietly; any
                // other verdict that does not throw counts as found.
                answer.alreadyInstalled = release.verdict == ReleaseVerdict::AlreadyInstalled;
                answer.found = !answer.alreadyInstalled;
                answer.url = file.url;
            } catch (const UpdateRefusal& refusal) {
                // The refusal travels back through done rather than as an exception, so the cycle
                // throws it inside its own step and emits updateRefused there.
                answer.refusal = refusal.message();
            }
            done(answer);
        };
        fetchListedFile(listingUrl, filename_, context, std::move(listed), std::move(abandon), page);
    };
    hooks.startArchiveDownload = [self, download = config.download](const QString& src_, const QString& dest,
                                                                    auto finished, auto refused) {
        // The receiver holds its own copy of what it needs: it runs on the
        // download thread and may outlive the window.
        startArchiveDownload(
            src_, dest, [self, refused](const QString& status) { handleDownloadStatus(self, status, refused); },
            std::move(finished), ExpectSignedArchive(download, dest));
    };
    hooks.RunInstallerHandOff = [self](const QString& archivePath) {
        RunInstallerHandOff(self, archivePath, HandOffRoute::PlainDownload);
    };
    hooks.fetchGameCatalogue = [gameJson, context, page = config.page](const QString& url_, auto done, auto abandon) {
        fetchGameCatalogue(url_, gameJson, context, std::move(done), std::move(abandon), page);
    };
    // setLists is moved into the hook and passed on each call, so every stored catalogue replaces
    // the window's lists again.
    hooks.loadGameCatalogue = [gameJson, siteCode = config.siteCode, setLists = std::move(setLists)] {
        loadGameCatalogue(gameJson, siteCode, setLists);
    };
    return hooks;
}
