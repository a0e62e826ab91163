#include "history/HistoryAppender.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "history/HistoryFiles.h"
#include "history/HistoryRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HistoryAppender::HistoryAppender(QString folder, const Clock& clock, std::function<int()> keepDays)
    : folder_(std::move(folder)), clock_(clock), keepDays_(std::move(keepDays))
{
}

HistoryAppender::~HistoryAppender()
{
    closeFile();
}

void HistoryAppender::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    openDay_ = QDate();
}

void HistoryAppender::removeExpired()
{
    const QDate today = clock_.localNow().date();
    retainedOn_ = today;
    const int keep = keepDays_ ? keepDays_() : 0;
    for (const QDate day : RemoveExpiredHistory(folder_, today, keep))
        DebugLog(0, QStringLiteral("History : removed %1, kept %2 days").arg(HistoryFileName(day)).arg(keep));
}

void HistoryAppender::openDay(QDate day)
{
    closeFile();
    openPath_ = QDir(folder_).filePath(HistoryFileName(day));
    const PellixError failure(QStringLiteral("Unable to write to %1").arg(openPath_));
    const QByteArray folder = QFile::encodeName(folder_);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        throw failure;
    const QByteArray path = QFile::encodeName(openPath_);
    // Read access too: the tail is checked below.
    fd_ = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw failure;
    // A new file's name (and a new folder's) is on disk only once its folder
    // is flushed: else a power cut loses the day's first lines, however well
    // each was flushed. Once per day file opened, so a failure retries at
    // the next append.
    if (!SyncFolder(QFile::encodeName(QFileInfo(folder_).absolutePath())) || !SyncFolder(folder)) {
        closeFile();
        throw failure;
    }
    openDay_ = day;
    // A crash may have cut the last line short: end it before the next one.
    struct stat st {};
    char last = '\n';
    startWithLineEnd_ = ::fstat(fd_, &st) == 0 && st.st_size > 0
        && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

void HistoryAppender::writeLines(const QByteArray& lines)
{
    const QByteArray bytes = startWithLineEnd_ ? '\n' + lines : lines;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Part of a line may be on disk: reopening checks the tail again.
            closeFile();
            throw PellixError(QStringLiteral("Unable to write to %1").arg(openPath_));
        }
        p += n;
        left -= n;
    }
    startWithLineEnd_ = false;
    if (::fdatasync(fd_) != 0) {
        closeFile();
        throw PellixError(QStringLiteral("Unable to write to %1").arg(openPath_));
    }
}

void HistoryAppender::append(const LeaseEvents& events)
{
    std::vector<HistoryRecord> records;
    records.reserve(size_t(events.size()));
    for (const LeaseEvent& event : events)
        records.push_back(RecordOf(event));
    append(std::move(records));
}

void HistoryAppender::append(std::vector<HistoryRecord> records)
{
    const QDateTime now = clock_.localNow();
    if (retainedOn_ != now.date())
        removeExpired();
    for (HistoryRecord& record : records)
        if (!record.time.isValid())
            record.time = now;
    size_t i = 0;
    while (i < records.size()) {
        // Records of one day go out together.
        const QDate day = records[i].time.date();
        QByteArray lines;
        for (; i < records.size() && records[i].time.date() == day; ++i)
            lines += HistoryLine(records[i]);
        if (fd_ < 0 || openDay_ != day)
            openDay(day);
        writeLines(lines);
    }
}
