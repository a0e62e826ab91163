#include "update/SelfUpdateHooks.h"

#include "update/ArchiveDownload.h"
#include "update/SelfUpdate.h"

#include "common/PellixError.h"

#include <QFileInfo>

UpdateHooks MakeUpdateHooks(const UpdateCycleConfig& config, QObject* context,
                            std::function<void(const CatalogueLists&)> setLists)
{
    const SelfUpdateContext self{config.exePath, QFileInfo(config.exeFilePath).fileName(), StartInstallerDetached};
    const QString gameJson = config.exePath + QStringLiteral("game.json");
    const QString host = DistributionHost(config.siteCode, config.servers);

    UpdateHooks hooks;
    hooks.findArchiveUrl = [self, host, context, page = config.page](const QString& type_, const QString& filename_,
                                                                           auto done, auto abandon) {
        // The listing carries the archive's signature: kept beside where the
        // archive will land, or the update refused before it downloads.
        auto listed = [self, filename_, done = std::move(done), abandon](const ListedFile& file) {
            if (file.found) {
                try {
                    KeepListedSignature(self, filename_, file.signature);
                } catch (const PellixError& error) {
                    return abandon(error.message());
                }
            }
            done(file.found, file.url);
        };
        findListedFile(host, type_, filename_, context, std::move(listed), std::move(abandon), page);
    };
    hooks.startArchiveDownload = [self, download = config.download](
                                                   const QString& src_, const QString& dest, auto finished) {
        // The receiver holds its own copy of what it needs: it runs on the
        // download thread and may outlive the window.
        startArchiveDownload(
            src_, dest, [self](const QString& status) { handleDownloadStatus(self, status); },
            std::move(finished), download);
    };
    hooks.RunInstallerHandOff = [self](const QString& archivePath) {
        RunInstallerHandOff(self, archivePath, HandOffRoute::PlainDownload);
    };
    hooks.fetchGameCatalogue = [gameJson, context, page = config.page](const QString& url_, auto done, auto abandon) {
        fetchGameCatalogue(url_, gameJson, context, std::move(done), std::move(abandon), page);
    };
    hooks.loadGameCatalogue = [gameJson, siteCode = config.siteCode, setLists = std::move(setLists)] {
        loadGameCatalogue(gameJson, siteCode, setLists);
    };
    return hooks;
}
