#pragma once

#include "common/IniFile.h"
#include "common/ScrambleCodec.h"
#include "pool/KeyPool.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// Scrambled form with the system key: the entry name of a key or account.
inline QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

enum class FileEncoding { Ansi, Utf16Le };

// A folder with List.ini and cdset.ini, a fake clock and a KeyPool on them.
// The random source is seeded so picks repeat from run to run.
struct PoolFixture {
    enum class Storage { Disk, PreferMemory };

    QTemporaryDir dir;
    FakeClock clock;
    QString listPath;
    QString setupPath;
    std::unique_ptr<KeyPool> pool;
    int cdkeyRefreshes = 0;
    int accountRefreshes = 0;

    explicit PoolFixture(Storage storage = Storage::Disk);
    QString file(const QString& name) const { return dir.filePath(name); }

    // Writes List.ini from text with "\n" line ends (stored as CRLF).
    void writeList(const QString& text, FileEncoding encoding = FileEncoding::Ansi) const;
    void writeSetup(bool randomKey, bool checkUseTimeout = false, int timeoutHour = 12) const;
    QByteArray listBytes() const;
    bool listExists() const;
    IniFile reload() const { return IniFile(listPath); }
};

// Swallows debug lines for its lifetime (long runs that would flood the output).
class QuietDebugLog {
public:
    QuietDebugLog() : previous_(SetDebugSink([](const QString&) {})) {}
    ~QuietDebugLog() { SetDebugSink(previous_); }

private:
    DebugSink previous_;
};

// Bytes of text in the given encoding, CRLF line ends (UTF-16LE with BOM).
QByteArray EncodeList(const QString& text, FileEncoding encoding);

// Makes `path` read-only for this process: a read-only bind mount for root
// (which ignores file modes), file modes otherwise. Undone on destruction.
// ok() is false when it could not be arranged.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    bool ok() const { return ok_; }

private:
    QString path_;
    bool mounted_ = false;
    bool ok_ = false;
};
