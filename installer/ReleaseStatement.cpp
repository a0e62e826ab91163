/*
 * Parses, formats and verifies the release statement that travels with an update archive, and
 * reads and writes the record of the highest release installed. A statement is six "key value"
 * lines in fixed order. ParseReleaseStatement accepts only that exact shape, so
 * FormatReleaseStatement's output parses back to the same fields. VerifyReleaseStatement checks
 * the signature over the raw bytes before parsing. ReadInstalledRelease returns 0 when no record
 * exists, so on a first install any release from 1 up counts as newer.
 */
#include "installer/ReleaseStatement.h"
#include "installer/ArchiveSignature.h"

#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

namespace {

// The required line order; each index matches values[] in ParseReleaseStatement.
const char* const kKeys[] = {"pellix-release", "site", "version", "release", "sha256", "size"};

bool IsDecimal(const QByteArray& text)
{
    // Empty text, more than 16 digits and leading zeros such as "007" are refused, so each number
    // has one spelling. Sixteen digits always fit in 64 bits. "0" itself passes here.
    if (text.isEmpty() || text.size() > 16 || (text.size() > 1 && text.startsWith('0')))
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsToken(const QByteArray& text)
{
    // Anchored, so the whole text must be 1 to 64 letters, digits, dots, underscores or hyphens.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,64}")));
    return allowed.match(QString::fromLatin1(text)).hasMatch();
}

bool IsLowerHex(const QByteArray& text)
{
    // Empty text passes, so the caller checks the length first.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QByteArray ReadSmallFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw PellixError(QStringLiteral("no %1").arg(QFileInfo(path).fileName()));
    // One byte past the limit is read, so an oversized file is detected without reading all of it:
    // a 65-byte ".sig" gives 65 bytes and is refused.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw PellixError(QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(path).fileName()).arg(maxBytes));
    return bytes;
}

} // namespace

ReleaseStatement ParseReleaseStatement(const QByteArray& text)
{
    if (text.size() > MaxStatementBytes)
        throw PellixError(QStringLiteral("the release statement is larger than %1 bytes").arg(MaxStatementBytes));
    if (!text.endsWith('\n'))
        throw PellixError(QStringLiteral("the release statement does not end with a line end"));
    // The final line end is dropped before splitting, so "a\nb\n" gives two lines. A trailing
    // blank line adds an empty line, and the count check fails. A "\r\n" ending leaves "\r" in the
    // values, which the checks below refuse.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() != int(std::size(kKeys)))
        throw PellixError(QStringLiteral("the release statement has %1 lines, not %2").arg(lines.size()).arg(std::size(kKeys)));
    QByteArray values[std::size(kKeys)];
    for (int i = 0; i < lines.size(); ++i) {
        // The value is everything after one space, so an extra space becomes part of the value and
        // fails its check.
        const QByteArray key = QByteArray(kKeys[i]) + ' ';
        if (!lines[i].startsWith(key))
            throw PellixError(QStringLiteral("line %1 of the release statement is not \"%2\"").arg(i + 1).arg(kKeys[i]));
        values[i] = lines[i].mid(key.size());
    }
    if (values[0] != "1")
        throw PellixError(QStringLiteral("the release statement is not of format 1"));
    ReleaseStatement statement;
    if (!IsToken(values[1]))
        throw PellixError(QStringLiteral("the release statement's site is not usable"));
    statement.site = QString::fromLatin1(values[1]);
    if (!IsToken(values[2]))
        throw PellixError(QStringLiteral("the release statement's version is not usable"));
    statement.version = QString::fromLatin1(values[2]);
    // At most 16 digits, so toULongLong cannot overflow. Zero is refused, and so is anything above
    // MaxReleaseNumber.
    if (!IsDecimal(values[3]) || values[3].toULongLong() == 0 || values[3].toULongLong() > MaxReleaseNumber)
        throw PellixError(QStringLiteral("the release statement's release number is not 1 to 2^53"));
    statement.release = values[3].toULongLong();
    if (values[4].size() != 64 || !IsLowerHex(values[4]))
        throw PellixError(QStringLiteral("the release statement's sha256 is not 64 lowercase hex digits"));
    // Stored as 32 raw bytes, not as hex text.
    statement.sha256 = QByteArray::fromHex(values[4]);
    if (!IsDecimal(values[5]) || values[5].toLongLong() == 0 || values[5].toLongLong() > MaxArchiveBytes)
        throw PellixError(QStringLiteral("the release statement's size is not 1 to %1 bytes").arg(MaxArchiveBytes));
    statement.size = values[5].toLongLong();
    return statement;
}

QByteArray FormatReleaseStatement(const ReleaseStatement& statement)
{
    // toHex writes lowercase digits, matching what IsLowerHex accepts on the way back.
    return QStringLiteral("pellix-release 1\nsite %1\nversion %2\nrelease %3\nsha256 %4\nsize %5\n")
        .arg(statement.site, statement.version)
        .arg(statement.release)
        .arg(QString::fromLatin1(statement.sha256.toHex()))
        .arg(statement.size)
        .toLatin1();
}

ReleaseStatement VerifyReleaseStatement(const QByteArray& text, const QByteArray& signature)
{
    // Verified first: nothing the key did not sign is parsed further.
    VerifyArchiveSignature(text, signature);
    return ParseReleaseStatement(text);
}

ReleaseStatement ReadSignedStatement(const QString& archivePath)
{
    // Both files sit beside the archive; the signature is read first, capped at SignatureSize
    // bytes.
    const QByteArray signature = ReadSmallFile(archivePath + QLatin1String(SignatureSuffix), SignatureSize);
    const QByteArray text = ReadSmallFile(archivePath + QLatin1String(StatementSuffix), MaxStatementBytes);
    return VerifyReleaseStatement(text, signature);
}

ReleaseVerdict JudgeRelease(quint64 offered, quint64 highestInstalled)
{
    // Offered 6 over highest 5 gives Newer, 5 over 5 gives AlreadyInstalled, and 4 gives Older.
    if (offered > highestInstalled)
        return ReleaseVerdict::Newer;
    return offered == highestInstalled ? ReleaseVerdict::AlreadyInstalled : ReleaseVerdict::Older;
}

quint64 ReadInstalledRelease(const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(ReleaseRecordFileName);
    if (!QFileInfo::exists(path))
        return 0;
    // trimmed, so the line end RecordInstalledRelease writes is accepted. A stored "0" reads the
    // same as no record.
    const QByteArray text = ReadSmallFile(path, 32).trimmed();
    if (!IsDecimal(text) || text.toULongLong() > MaxReleaseNumber)
        throw PellixError(QStringLiteral("%1 does not hold a release number; updates stop until it is mended")
                              .arg(ReleaseRecordFileName));
    return text.toULongLong();
}

void RecordInstalledRelease(const QString& folder, quint64 release)
{
    // One decimal number and a line end, the form ReadInstalledRelease accepts.
    WriteFileAtomically(folder + QLatin1Char('/') + QLatin1String(ReleaseRecordFileName),
                        QByteArray::number(release) + '\n');
}
