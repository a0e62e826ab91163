/*
 * Implements the shared test helpers. DebugCapture installs its own debug sink and secrets flag
 * for its lifetime and restores both afterwards. TempFolder reads and writes files inside a
 * QTemporaryDir. Free functions catch a PellixError's message, run shell commands and check for
 * root.
 */
#include "tests/support/TestSupport.h"
#include "common/PellixError.h"

#include <QFile>
#include <QProcess>
#include <unistd.h>

DebugCapture::DebugCapture(Secrets secrets) : previousShown_(DebugSecretsShown())
{
    SetDebugSecretsShown(secrets == Secrets::Shown);
    // The sink appends under mutex_, as lines() and clear() read under it, so lines logged from
    // another thread do not race with a test's reads.
    previous_ = SetDebugSink([this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    });
}

DebugCapture::~DebugCapture()
{
    SetDebugSink(previous_);
    SetDebugSecretsShown(previousShown_);
}

QStringList DebugCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void DebugCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

TempFolder::TempFolder() = default;

void TempFolder::write(const QString& name, const QByteArray& bytes) const
{
    QFile f(file(name));
    // A failed or short write aborts the process through qFatal; read instead returns empty bytes
    // for a missing file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(file(name)));
}

QByteArray TempFolder::read(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString ErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const PellixError& e) {
        return e.message();
    }
    return {};
}

int RunShell(const QString& command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(120000))
        return -1;
    // Returns -1 both for a run past 120 s and for a crash.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}
