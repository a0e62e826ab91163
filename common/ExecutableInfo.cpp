#include "common/ExecutableInfo.h"
#include "common/DebugLog.h"

#include <QFile>
#include <QRegularExpression>

#include <elf.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kVersionSection[] = ".pellix_version";

// Error with the system's code and text, in the form the log line carries.
struct VersionReadError {
    int code;
};

QString systemErrorText(int code)
{
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
}

template <typename T>
T readAt(QFile& file, qint64 offset)
{
    T value{};
    // A failed seek or a short read throws EIO, so a struct is never used half filled from a
    // truncated file.
    if (!file.seek(offset) || file.read(reinterpret_cast<char*>(&value), sizeof value) != qint64(sizeof value))
        throw VersionReadError{EIO};
    return value;
}

// Reads the version text out of the ".pellix_version" section of a 64-bit
// ELF file.
QString readEmbeddedVersion(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw VersionReadError{file.exists() ? EACCES : ENOENT};
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    // The file is rejected unless it has the ELF magic, the 64-bit class, section headers of the
    // expected size and a name-table index below the section count.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        throw VersionReadError{ENOEXEC};
    const auto names = readAt<Elf64_Shdr>(file, qint64(header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr)));
    for (int i = 0; i < header.e_shnum; ++i) {
        const auto section = readAt<Elf64_Shdr>(file, qint64(header.e_shoff + i * sizeof(Elf64_Shdr)));
        // Section names are offsets into the name table; a name offset past that table is skipped
        // rather than read.
        if (section.sh_name >= names.sh_size || !file.seek(qint64(names.sh_offset + section.sh_name)))
            continue;
        // sizeof includes the NUL, and comparing that many bytes makes a longer name with the same
        // start, e.g. ".pellix_versionX", fail to match.
        const QByteArray name = file.read(sizeof kVersionSection);
        // A matching section of more than 64 bytes is skipped like any other, and the search goes
        // on.
        if (std::strncmp(name.constData(), kVersionSection, sizeof kVersionSection) != 0 || section.sh_size > 64)
            continue;
        if (!file.seek(qint64(section.sh_offset)))
            throw VersionReadError{EIO};
        const QByteArray data = file.read(qint64(section.sh_size));
        // The text stops at the first NUL, so zero padding in the section is not part of the
        // version.
        const QString text = QString::fromLatin1(data.constData(), qsizetype(qstrnlen(data.constData(), size_t(data.size()))));
        // Each of the four parts has 1 to 5 decimal digits, e.g. "1.2.30.4567"; any other text
        // throws EBADMSG.
        static const QRegularExpression form(QStringLiteral("^\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}$"));
        if (!form.match(text).hasMatch())
            throw VersionReadError{EBADMSG};
        return text;
    }
    throw VersionReadError{ENODATA};
}

} // namespace

QString GetAppVersionStr(const QString& fileName)
{
    try {
        return readEmbeddedVersion(fileName);
    } catch (const VersionReadError& error) {
        DebugLog(0, QStringLiteral("GetAppVersionStr : ") + fileName + QLatin1Char(',') + systemErrorText(error.code));
    }
    return QStringLiteral("0.0.0.0");
}

QString GetFileBaseName(const QString& path)
{
    qsizetype start = 0;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        // Scanning back from the end for "/", "\\" or ":", e.g. "C:\\Games\\run.exe.bak" gives
        // "run.exe.bak" and then "run.exe"; a name with no dot comes back whole.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) {
            start = i + 1;
            break;
        }
    }
    const QString name = path.mid(start);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

bool IsWin64()
{
    // Worked out once, on the first call: true only when uname succeeds and reports "x86_64".
    static const bool is64 = [] {
        utsname u{};
        return ::uname(&u) == 0 && std::strcmp(u.machine, "x86_64") == 0;
    }();
    return is64;
}
