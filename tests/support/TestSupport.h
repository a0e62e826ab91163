#pragma once

#include "common/Clock.h"
#include "common/DebugLog.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

// Collects debug lines for the life of the object, as stderr would get
// them: masked, or in clear as with the server's --debug-secrets switch.
class DebugCapture {
public:
    enum class Secrets { Masked, Shown };
    explicit DebugCapture(Secrets secrets = Secrets::Masked);
    ~DebugCapture();
    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    DebugSink previous_;
    bool previousShown_;
};

// A clock that tests set by hand.
class FakeClock final : public Clock {
public:
    uint32_t tick = 0;
    QDateTime now = QDateTime(QDate(2026, 12, 12), QTime(12, 0, 0));
    uint64_t counter = 1;

    uint32_t tickCount() const override { return tick; }
    QDateTime localNow() const override { return now; }
    uint64_t highResolutionCounter() const override { return counter; }
};

// A temporary folder with helpers to write and read files in it.
class TempFolder {
public:
    TempFolder();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// The message of the PellixError that body throws; empty when it throws none.
QString ErrorOf(const std::function<void()>& body);

// Runs a command through /bin/sh; returns its exit status (-1 on failure).
int RunShell(const QString& command);
bool IsRoot();

// Readable QString / QByteArray values in test failure messages.
#include <ostream>
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }
