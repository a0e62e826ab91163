#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

class LogFile;

// The debug channel: one line per call. The default sink writes to stderr;
// tests install their own sink to read the lines. The sink gets each line
// as the log file keeps it: the room's secrets masked (MaskLogLine and the
// line's LogSecrets), since stderr may end up in a journal that outlives
// the moment. A developer at a terminal may ask for the clear lines
// (SetDebugSecretsShown). Either way, control characters are escaped
// (EscapeControlCharacters): a text from outside never makes a line of its
// own.
using DebugSink = std::function<void(const QString& line)>;

inline constexpr char DebugLogPrefix[] = "VarnokCdkey : ";

// Writes "VarnokCdkey : " + text. The level is accepted and ignored.
void DebugLog(int level, const QString& text);

// Writes text as it is, without the prefix (a few lines go out this way).
void DebugLogRaw(const QString& text);

// Clear values a line carries that must not be kept.
struct LogSecrets {
    QStringList keysOrIds;    // shown masked (ends and a fingerprint)
    QStringList passwords;    // never shown
    QStringList entryNames;   // scrambled pool entries: shown as the masked key or ID (MaskEntryName)
};

// The same line as DebugLog, with `secrets` masked unless they are shown.
void DebugLog(int level, const QString& text, const LogSecrets& secrets);

// True: the sink (stderr) gets the clear lines; the log file keeps its
// masked copy whatever this says. Off by default.
void SetDebugSecretsShown(bool shown);
bool DebugSecretsShown();

// The server's command-line switch that turns it on.
inline constexpr char DebugSecretsSwitch[] = "--debug-secrets";

// Besides the sink, every line also goes to `file`, after a local time stamp
// and with the room's secrets masked. nullptr stops it.
// Returns the file that was installed before.
std::shared_ptr<LogFile> SetDebugLogFile(std::shared_ptr<LogFile> file);

// While one lives on a thread, that thread's debug lines wait in memory and
// go out, in their order, when the outermost one ends (also by an
// exception). Serving a request inside one lets the reply leave before the
// request's lines are written.
class DeferredDebugLines {
public:
    DeferredDebugLines();
    ~DeferredDebugLines();
    DeferredDebugLines(const DeferredDebugLines&) = delete;
    DeferredDebugLines& operator=(const DeferredDebugLines&) = delete;
};

// Inside a DeferredDebugLines: the lines this thread writes from its making
// until hold() are taken out of the deferral and kept; release() gives them
// back at the deferral's end. Several requests served together keep their
// lines apart this way, each group going out after its own reply.
class HeldDebugLines {
public:
    HeldDebugLines();
    ~HeldDebugLines();
    HeldDebugLines(HeldDebugLines&&) noexcept;
    HeldDebugLines& operator=(HeldDebugLines&&) noexcept;

    void hold();
    void release();

private:
    struct Lines;
    size_t mark_ = 0;
    std::unique_ptr<Lines> lines_;
};

// A client's text as a debug line carries it: at most ClientTextLogLimit
// characters, then " ...(N more characters)" when longer, so one PC's
// datagrams cannot make long lines of the log. A surrogate pair is never
// split.
inline constexpr qsizetype ClientTextLogLimit = 1024;
QString CutClientText(const QString& text, qsizetype limit = ClientTextLogLimit);

// Sends Qt's own messages (warnings, its debug and fatal lines) through the
// debug channel as "Qt <kind>: text", masked and escaped like every other
// line and kept in the log file too. A message that arrives while a line is
// being written (a sink that warns) goes to stderr escaped and masked.
// Returns the handler that was installed before.
QtMessageHandler InstallQtMessageHandler();

// Replaces the sink; an empty function restores the stderr sink.
// Returns the sink that was installed before.
DebugSink SetDebugSink(DebugSink sink);
