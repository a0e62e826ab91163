/*
 * Sends every debug line down one path. emitLine asks the peer budget whether the line may reach
 * the file. emitRationed then either queues the line in the thread's deferral or hands it to
 * writeLine, which masks and escapes it and sends it to the sink, and to the log file after a time
 * stamp. The deferral state is thread_local, so DeferredDebugLines and HeldDebugLines only move
 * lines of their own thread. Sink and file are process-wide, each behind its own mutex, and the Qt
 * handler joins the same path while guarding against re-entry.
 */
#include "common/DebugLog.h"
#include "common/Clock.h"
#include "common/ControlEscape.h"
#include "common/LogFile.h"
#include "common/PeerLogBudget.h"
#include "common/PellixError.h"
#include "common/SecretMask.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

// Held in a function-local static, so it is constructed on first use rather than during static
// initialization.
DebugSink& currentSink()
{
    static DebugSink sink;
    return sink;
}

void writeToStderr(const QString& line);

std::mutex& fileMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<LogFile>& currentFile()
{
    static std::shared_ptr<LogFile> file;
    return file;
}

std::shared_ptr<LogFile> logFile()
{
    // The shared pointer is copied under the lock, so a SetDebugLogFile on another thread cannot
    // destroy the file while this thread still writes to it.
    std::lock_guard lock(fileMutex());
    return currentFile();
}

// "2026-12-12 12:00:00.123 ": local time, to the millisecond.
QByteArray timeStamp()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[40];
    // strftime returns the length it wrote, and the milliseconds plus a trailing space go right
    // after, e.g. ".123 "; 40 bytes hold the 19-character date and these 5.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03ld ", long(ts.tv_nsec / 1000000));
    return QByteArray(text);
}

std::atomic<bool> secretsShown{false};

void writeToFile(const std::shared_ptr<LogFile>& file, const QString& line)
{
    // Any exception from the file is swallowed: a failing log file never fails the caller.
    try {
        file->writeLine(timeStamp() + line.toUtf8());
    } catch (...) {
    }
}

// True on a thread while it writes a line: a Qt message raised meanwhile
// (by a sink, or the file) must not take the locks again.
thread_local bool writingLine = false;

void writeToSink(const QString& line)
{
    // One lock for the whole write keeps lines of several threads apart.
    std::lock_guard lock(sinkMutex());
    try {
        // An empty std::function tests false, which is how an empty sink falls back to stderr.
        if (currentSink())
            currentSink()(line);
        else
            writeToStderr(line);
    } catch (...) {
        // Logging never fails the caller.
    }
}

void writeToStderr(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A line waiting in a deferral; its secrets are copied into the optional because the caller's
// LogSecrets may be gone before the line is written.
struct DeferredLine {
    QString line;
    std::optional<LogSecrets> secrets;
    bool toFile = true;
};

struct Deferral {
    // depth counts nested DeferredDebugLines on this thread; only the end of the outermost one
    // writes the queued lines.
    int depth = 0;
    std::vector<DeferredLine> lines;
};

thread_local Deferral deferral;

// The secrets given with the line go first, while they still read as the
// caller wrote them; the line's own markers ("pass", "ack_loginid: ") are
// found once it is a single line.
QString maskedLine(const QString& line, const LogSecrets* secrets)
{
    try {
        QString named = line;
        if (secrets) {
            // Only the caller's text: a short ID ("ok") must not eat into the prefix.
            const qsizetype from = line.startsWith(QLatin1String(DebugLogPrefix)) ? qsizetype(sizeof DebugLogPrefix - 1) : 0;
            named = line.left(from)
                + MaskSecretsIn(line.mid(from), secrets->keysOrIds, secrets->passwords, secrets->entryNames);
        }
        // Escaping comes before MaskLogLine, so the markers it looks for sit on one line even when
        // the text held line breaks.
        return MaskLogLine(EscapeControlCharacters(named));
    } catch (...) {
        return QStringLiteral("(a line that could not be masked)");
    }
}

// `toFile` false: a peer past its share of the file (PeerLogBudget); the
// sink still gets the line.
void writeLine(const QString& line, const LogSecrets* secrets, bool toFile)
{
    // Only the outermost writeLine on a thread clears writingLine on the way out, even on an
    // exception, so a nested call leaves the flag set for the outer one.
    const bool outer = !writingLine;
    writingLine = true;
    struct Reset {
        bool outer;
        ~Reset()
        {
            if (outer)
                writingLine = false;
        }
    } reset{outer};
    // nullptr when the peer budget kept this line out of the file or when no file is installed.
    const auto file = toFile ? logFile() : nullptr;
    // With secrets shown, the sink gets the clear line with only control characters escaped, and
    // masking is paid for only when a file will keep the line.
    if (secretsShown.load(std::memory_order_relaxed)) {
        writeToSink(EscapeControlCharacters(line));
        if (file)
            writeToFile(file, maskedLine(line, secrets));
        return;
    }
    const QString masked = maskedLine(line, secrets);
    writeToSink(masked);
    if (file)
        writeToFile(file, masked);
}

void emitRationed(const QString& line, const LogSecrets* secrets, bool toFile)
{
    if (deferral.depth > 0) {
        // The secrets are copied here because the caller's LogSecrets reference will be gone when
        // the deferral ends.
        deferral.lines.push_back({line, secrets ? std::optional<LogSecrets>(*secrets) : std::nullopt, toFile});
        return;
    }
    writeLine(line, secrets, toFile);
}

// The file's share of a peer is decided as the line is made, while the
// request's peer is known, even when the line itself waits for the reply.
void emitLine(const QString& line, const LogSecrets* secrets)
{
    bool toFile = true;
    // Outside a PeerLogScope no budget applies and the line always reaches the file; the budget's
    // note is queued ahead of the line and always goes to the file.
    if (const QString* peer = PeerLogScope::current()) {
        PeerLogBudget::Verdict verdict = PeerLogBudget::instance().admit(*peer, SystemClock::instance().tickCount());
        if (!verdict.note.isEmpty())
            emitRationed(QLatin1String(DebugLogPrefix) + verdict.note, nullptr, true);
        toFile = verdict.toFile;
    }
    emitRationed(line, secrets, toFile);
}

} // namespace

DeferredDebugLines::DeferredDebugLines()
{
    ++deferral.depth;
}

DeferredDebugLines::~DeferredDebugLines()
{
    if (--deferral.depth > 0)
        return;
    // The queue is swapped out before writing, so it is already empty if a line written here opens
    // a new deferral on this thread.
    std::vector<DeferredLine> lines;
    lines.swap(deferral.lines);
    for (const DeferredLine& d : lines)
        writeLine(d.line, d.secrets ? &*d.secrets : nullptr, d.toFile);
}

struct HeldDebugLines::Lines {
    std::vector<DeferredLine> lines;
};

// mark_ is how many lines the thread had already queued; hold takes only the lines queued after
// it.
HeldDebugLines::HeldDebugLines() : mark_(deferral.lines.size()), lines_(std::make_unique<Lines>()) {}
HeldDebugLines::~HeldDebugLines() = default;
HeldDebugLines::HeldDebugLines(HeldDebugLines&&) noexcept = default;
HeldDebugLines& HeldDebugLines::operator=(HeldDebugLines&&) noexcept = default;

void HeldDebugLines::hold()
{
    if (mark_ >= deferral.lines.size())
        return;
    // The lines after the mark are moved out and the queue is cut back to the mark, so lines
    // queued earlier stay where they were.
    for (size_t i = mark_; i < deferral.lines.size(); ++i)
        lines_->lines.push_back(std::move(deferral.lines[i]));
    deferral.lines.resize(mark_);
}

void HeldDebugLines::release()
{
    // Still inside a deferral, the held lines rejoin the queue at its end; otherwise they are
    // written at once, in their order.
    for (DeferredLine& d : lines_->lines) {
        if (deferral.depth > 0)
            deferral.lines.push_back(std::move(d));
        else
            writeLine(d.line, d.secrets ? &*d.secrets : nullptr, d.toFile);
    }
    lines_->lines.clear();
}

namespace {

QString qtMessageKind(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: break;
    }
    // QtFatalMsg leaves the switch and gets the label here.
    return QStringLiteral("fatal");
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QString line = QStringLiteral("Qt ") + qtMessageKind(type);
    // The "default" category is left out, so a plain qWarning reads "Qt warning: text".
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += QStringLiteral(" (%1)").arg(QString::fromUtf8(context.category));
    line += QStringLiteral(": ") + message;
    // Raised while this thread writes a line: the sink lock may already be held by this thread, so
    // the message skips sink and file and goes straight to stderr.
    if (writingLine) {
        writeToStderr(maskedLine(line, nullptr));
        return;
    }
    // A fatal message ends the process right after this: nothing may wait.
    if (type == QtFatalMsg)
        writeLine(line, nullptr, true);
    else
        emitLine(line, nullptr);
}

} // namespace

QtMessageHandler InstallQtMessageHandler()
{
    return qInstallMessageHandler(onQtMessage);
}

QString CutClientText(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype kept = limit;
    // E.g. a 1030-character text with a surrogate pair at 1023 and 1024: kept drops to 1023, so
    // the pair is not split, and the suffix says 7 more characters.
    if (kept > 0 && text[kept - 1].isHighSurrogate() && text[kept].isLowSurrogate())
        --kept;
    return text.left(kept) + QStringLiteral(" ...(%1 more characters)").arg(text.size() - kept);
}

QString ErrorMessage(const std::exception& error)
{
    // PellixError keeps its message as a QString, which is returned as it is instead of what()'s
    // bytes.
    if (auto* own = dynamic_cast<const PellixError*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

void DebugLogRaw(const QString& text)
{
    emitLine(text, nullptr);
}

void DebugLog(int /*level*/, const QString& text)
{
    DebugLogRaw(QLatin1String(DebugLogPrefix) + text);
}

void DebugLog(int /*level*/, const QString& text, const LogSecrets& secrets)
{
    emitLine(QLatin1String(DebugLogPrefix) + text, &secrets);
}

std::shared_ptr<LogFile> SetDebugLogFile(std::shared_ptr<LogFile> file)
{
    std::lock_guard lock(fileMutex());
    // The old file goes back to the caller; a thread that copied it through logFile keeps it alive
    // until its write ends.
    std::shared_ptr<LogFile> previous = std::move(currentFile());
    currentFile() = std::move(file);
    return previous;
}

void SetDebugSecretsShown(bool shown)
{
    // Relaxed order is enough because the flag guards no other data; another thread may see the
    // change a few lines late.
    secretsShown.store(shown, std::memory_order_relaxed);
}

bool DebugSecretsShown()
{
    return secretsShown.load(std::memory_order_relaxed);
}

DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(sinkMutex());
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
