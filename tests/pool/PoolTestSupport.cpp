/*
 * Test helpers for the key pool. They create a pool over a fresh temporary folder, preferring a
 * memory-backed one when asked, and give it a seeded random source so its picks repeat from run to
 * run. The fixture counts change signals per list, and writes list and setup files in the byte
 * formats the pool reads. ReadOnlyFile makes a file unwritable for the lifetime of the object.
 */
#include "tests/pool/PoolTestSupport.h"
#include "common/AnsiCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <random>

namespace {

// QTemporaryDir replaces the XXXXXX with a unique name; when /dev/shm is not writable, the fixture
// falls back to the system temp folder.
QString TemplateFor(PoolFixture::Storage storage)
{
    if (storage == PoolFixture::Storage::PreferMemory && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm/pellix-pool-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/pellix-pool-XXXXXX");
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write is as fatal as a failed open, so a test never runs against a partial file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path));
}

} // namespace

PoolFixture::PoolFixture(Storage storage)
    : dir(TemplateFor(storage)), listPath(dir.filePath("List.ini")), setupPath(dir.filePath("cdset.ini"))
{
    if (!dir.isValid())
        qFatal("cannot create a test folder");
    pool = std::make_unique<KeyPool>(listPath, SetupFile(setupPath), clock);
    // A fixed seed makes every random pick the same in each run. With bound 0, bound - 1 wraps to
    // the largest uint32_t, giving the full range.
    auto generator = std::make_shared<std::mt19937>(20240406u);
    pool->setRandomSource([generator](uint32_t bound) {
        return std::uniform_int_distribution<uint32_t>(0, bound - 1)(*generator);
    });
    // A single signal carrying both flags bumps both counters.
    QObject::connect(pool.get(), &KeyPool::changed, [this](PoolLists lists) {
            cdkeyRefreshes += (lists & PoolList::Keys) ? 1 : 0;
            accountRefreshes += (lists & PoolList::Accounts) ? 1 : 0;
        });
}

QByteArray EncodeList(const QString& text, FileEncoding encoding)
{
    QString crlf = text;
    // Turning CR LF into LF first means the second replace cannot double the CR on lines that
    // already had one.
    crlf.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    if (encoding == FileEncoding::Ansi)
        return ToAnsi(crlf);
    // UTF-16 little-endian with a byte-order mark; for example, 'A' (0x0041) becomes the bytes 41
    // 00.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : crlf) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

void PoolFixture::writeList(const QString& text, FileEncoding encoding) const
{
    WriteBytes(listPath, EncodeList(text, encoding));
}

void PoolFixture::writeSetup(bool randomKey, bool checkUseTimeout, int timeoutHour) const
{
    // Values are written as 0 or 1 with CR LF line ends, encoded as Latin-1.
    WriteBytes(setupPath, QStringLiteral("[setup]\r\nrandom_key=%1\r\ncheck_use_timeout=%2\r\ntimeout_hour=%3\r\n")
                               .arg(randomKey ? 1 : 0).arg(checkUseTimeout ? 1 : 0).arg(timeoutHour).toLatin1());
}

QByteArray PoolFixture::listBytes() const
{
    QFile f(listPath);
    // A missing or unreadable list reads as empty, and listExists tells the two apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool PoolFixture::listExists() const
{
    return QFile::exists(listPath);
}

ReadOnlyFile::ReadOnlyFile(const QString& path) : path_(path)
{
    if (IsRoot()) {
        // Root can write regardless of permission bits, so the file is bind-mounted onto itself
        // and remounted read-only instead. ok_ reports whether that worked.
        mounted_ = RunShell(QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1'").arg(path)) == 0;
        ok_ = mounted_;
    } else {
        ok_ = QFile::setPermissions(path, QFile::ReadOwner);
    }
}

// The mount is undone only if it succeeded. Otherwise the owner gets read and write back, which
// replaces whatever mode the file had before.
ReadOnlyFile::~ReadOnlyFile()
{
    if (mounted_)
        RunShell(QStringLiteral("umount '%1'").arg(path_));
    else
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
}
