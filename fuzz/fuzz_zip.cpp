// Update archives and the TLS-library archive: open, check, read, extract
// into a temporary folder. Property: nothing appears outside that folder,
// neither beside it nor in the process's current folder.
#include "common/PellixError.h"
#include "common/ZipReader.h"
#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

// Under $TMPDIR, or on the RAM disk when it is unset (every extracted file
// is flushed to disk). The target sits three levels down, so a name that
// climbs out lands in a folder that is watched.
std::unique_ptr<QTemporaryDir> g_root;
QString g_current;   // the process's current folder while an input runs, empty and watched
QString g_target;    // extraction folder, emptied after each input

QStringList EntriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    const bool ramDisk = qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    const QString base = ramDisk ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_root = std::make_unique<QTemporaryDir>(base + QStringLiteral("/pellix-fuzz-zip-XXXXXX"));
    if (!g_root->isValid())
        FuzzFail("temporary folder", __FILE__, __LINE__);
    g_current = g_root->filePath(QStringLiteral("current"));
    g_target = g_root->filePath(QStringLiteral("out/inner/target"));
    QDir().mkpath(g_current);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small caps keep a few bytes from declaring a huge entry: the checks are
    // the same at any cap.
    ZipReader::Limits limits;
    limits.maxEntrySize = 1 << 20;
    limits.maxTotalSize = 4 << 20;
    limits.maxEntries = 256;
    QDir().mkpath(g_target);
    // The current folder is watched during the input only: libFuzzer opens
    // the paths it was given relative to the folder it started in.
    const QString started = QDir::currentPath();
    QDir::setCurrent(g_current);
    try {
        const ZipReader zip(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), limits);
        for (const ZipEntry& entry : zip.entries()) {
            try {
                const QByteArray content = zip.read(entry);
                FUZZ_CHECK(uint64_t(content.size()) == entry.uncompressedSize);
            } catch (const PellixError&) {
            }
            try {
                const QString relative = ZipSafeRelativePath(entry.name);
                FUZZ_CHECK(QDir::isRelativePath(relative), relative);
                const QString clean = QDir::cleanPath(relative);
                FUZZ_CHECK(clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../")), relative);
            } catch (const PellixError&) {
            }
        }
        zip.extractAll(g_target);
    } catch (const PellixError&) {
    }
    QDir::setCurrent(started);

    FUZZ_CHECK(EntriesOf(g_current).isEmpty(), EntriesOf(g_current).join(QLatin1Char(',')));
    const auto only = [](const QString& folder, const QStringList& names) {
        FUZZ_CHECK(EntriesOf(folder) == names, folder + QStringLiteral(": ") + EntriesOf(folder).join(QLatin1Char(',')));
    };
    only(g_root->path(), {QStringLiteral("current"), QStringLiteral("out")});
    only(g_root->filePath(QStringLiteral("out")), {QStringLiteral("inner")});
    only(g_root->filePath(QStringLiteral("out/inner")), {QStringLiteral("target")});
    QDir(g_target).removeRecursively();
    return 0;
}
