#pragma once

#include <QByteArray>
#include <QString>

// What the publisher signs for one release: the archive's digest and size,
// the version it carries, the site code it is for and a release number
// raised with every publication. Signing the archive alone would let anyone
// on the path replay an older signed release; the release number is what a
// room compares with the highest it has installed.
//
// The text is exactly these six lines, in this order, each ending in LF:
//   pellix-release 1
//   site <site code>
//   version <version>
//   release <1 .. 2^53, decimal, no leading zero>
//   sha256 <64 lowercase hex digits>
//   size <bytes, decimal>
// It travels in the listing element as "statement" (base64) with its
// detached Ed25519 signature as "signature", and is kept beside the archive
// as "<archive>.statement" and "<archive>.sig".
struct ReleaseStatement {
    QString site;
    QString version;
    quint64 release = 0;
    QByteArray sha256;   // the raw 32 bytes
    qint64 size = 0;
};

inline constexpr char StatementSuffix[] = ".statement";
inline constexpr int MaxStatementBytes = 1024;
inline constexpr quint64 MaxReleaseNumber = quint64(1) << 53;   // exact in any JSON reader
inline constexpr qint64 MaxArchiveBytes = 1024ll << 20;

// Throws PellixError naming what is wrong.
ReleaseStatement ParseReleaseStatement(const QByteArray& text);
QByteArray FormatReleaseStatement(const ReleaseStatement& statement);

// Checks `signature` against the key built into this executable, then parses.
ReleaseStatement VerifyReleaseStatement(const QByteArray& text, const QByteArray& signature);

// Reads "<archive>.statement" and "<archive>.sig" beside `archivePath`
// (bounded) and verifies them. Throws PellixError with the reason.
ReleaseStatement ReadSignedStatement(const QString& archivePath);

// The release rule: a room installs only a release above the highest it has
// installed; the same one again is nothing to do; a lower one is refused.
enum class ReleaseVerdict { Newer, AlreadyInstalled, Older };
ReleaseVerdict JudgeRelease(quint64 offered, quint64 highestInstalled);

// The highest release installed in `folder`, kept in ".pellix-release"
// beside the executable; 0 when the file does not exist (a room installed
// by hand). Throws PellixError when it exists but cannot be read as a
// release number: updates stop rather than start again from 0.
inline constexpr char ReleaseRecordFileName[] = ".pellix-release";
quint64 ReadInstalledRelease(const QString& folder);
// Written atomically and synced: a crash keeps the old or the new number.
void RecordInstalledRelease(const QString& folder, quint64 release);
