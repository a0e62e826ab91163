/*
 * Reads, writes and removes the swap journal, a line-based text file in the server's folder. Each
 * file entry becomes a tab-separated line of percent-encoded relative paths, and each created
 * folder a line of its own, framed by a header and an end line. WriteSwapJournal replaces the
 * whole file atomically. ReadSwapJournal accepts only that exact frame and rejects any path that
 * could leave the folder. RemoveSwapJournal unlinks the file and flushes the folder so the removal
 * survives a crash.
 */
#include "installer/SwapJournal.h"
#include "installer/FileOps.h"

#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr char kHeader[] = "pellix-swap 1";
constexpr char kEnd[] = "end";
// The 4 MiB cap bounds how much ReadSwapJournal loads into memory.
constexpr qint64 kMaxJournalBytes = 4 * 1024 * 1024;

QString journalPath(const QString& serverFolder)
{
    return serverFolder + QLatin1Char('/') + QLatin1String(SwapJournalFileName);
}

// Percent-encoded, so a name holds no tab or line break.
QByteArray encoded(const QString& path)
{
    // An empty path is written as "-", which decoding accepts only in the oldCopy field. '/' is
    // left unencoded so the separators stay as they are.
    return path.isEmpty() ? QByteArray("-") : QUrl::toPercentEncoding(path, "/");
}

bool isInsideFolder(const QString& path)
{
    // Absolute paths fail, and so does any empty, "." or ".." part: "a//b", "a/./b" and "../x" are
    // all rejected. The check runs on decoded text, so "%2E%2E" is caught as "..".
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

QString decoded(const QByteArray& field, bool mayBeEmpty, const QString& journal)
{
    if (mayBeEmpty && field == "-")
        return {};
    const QString path = QUrl::fromPercentEncoding(field);
    if (!isInsideFolder(path))
        throw PellixError(QStringLiteral("%1 names a path outside the folder").arg(journal));
    return path;
}

} // namespace

void WriteSwapJournal(const QString& serverFolder, const SwapJournal& journal)
{
    QByteArray text = QByteArray(kHeader) + '\n';
    for (const SwapJournalEntry& file : journal.files)
        text += "file\t" + encoded(file.target) + '\t' + encoded(file.oldCopy) + '\t' + encoded(file.newCopy) + '\n';
    for (const QString& folder : journal.createdFolders)
        text += "folder\t" + encoded(folder) + '\n';
    text += QByteArray(kEnd) + '\n';
    WriteFileAtomically(journalPath(serverFolder), text);
}

std::optional<SwapJournal> ReadSwapJournal(const QString& serverFolder)
{
    const QString path = journalPath(serverFolder);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        throw PellixError(QStringLiteral("Unable to read %1").arg(path));
    // split leaves an empty last element after the final LF. For example, "pellix-swap 1\nend\n"
    // gives the header, "end" and "", which is three parts, the minimum.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Written whole by a rename, so a journal without its end is not ours.
    if (lines.size() < 3 || lines.first() != kHeader || lines[lines.size() - 2] != kEnd || !lines.last().isEmpty())
        throw PellixError(QStringLiteral("%1 is not a swap journal").arg(path));
    SwapJournal journal;
    // Only the lines between the header and the end line are entries. A line with an unknown kind
    // or the wrong field count rejects the whole journal instead of being skipped.
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() == 4 && fields[0] == "file")
            journal.files.push_back({decoded(fields[1], false, path), decoded(fields[2], true, path),
                                     decoded(fields[3], false, path)});
        else if (fields.size() == 2 && fields[0] == "folder")
            journal.createdFolders.append(decoded(fields[1], false, path));
        else
            throw PellixError(QStringLiteral("%1: line %2 is not a swap journal line").arg(path).arg(i + 1));
    }
    return journal;
}

void RemoveSwapJournal(const QString& serverFolder)
{
    const QString path = journalPath(serverFolder);
    // ENOENT is accepted, so removing a journal that is already gone is not an error and the call
    // can be repeated.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw PellixError(QStringLiteral("Unable to remove %1 : %2").arg(path, SystemErrorText()));
    // The folder is flushed so the unlink itself is durable before the caller goes on.
    SyncFolder(serverFolder);
}
