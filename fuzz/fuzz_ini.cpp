// List.ini and cdset.ini as any tool may have left them: load, read,
// change, save. Properties: a save without changes gives the very bytes
// that were loaded; after changes every line that was not changed is still
// there with its bytes, in order; the changes read back.
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "fuzz/FuzzSupport.h"

#include <QList>

namespace {

// The lines of a file's bytes, breaks left out: bytes for a CP949 file,
// 16-bit units after the byte-order mark for a UTF-16LE one. A half unit at
// the end of a UTF-16LE file is left out too: it is kept while it stays at
// the end and dropped once lines follow it (the first check below covers
// the keeping).
QList<QByteArray> Lines(QByteArray bytes, bool wide)
{
    if (wide && bytes.size() % 2)
        bytes.chop(1);
    QList<QByteArray> lines;
    const int width = wide ? 2 : 1;
    qsizetype at = wide ? 2 : 0;
    qsizetype start = at;
    const auto unit = [&](qsizetype i) {
        return wide ? (uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8)) : uchar(bytes[i]);
    };
    while (at + width <= bytes.size()) {
        if (unit(at) == '\n') {
            qsizetype end = at;
            if (end - start >= width && unit(end - width) == '\r')
                end -= width;
            lines << bytes.mid(start, end - start);
            start = at + width;
        }
        at += width;
    }
    if (start < bytes.size()) {
        // A "\r" ending the file becomes part of the break once a line follows.
        qsizetype end = bytes.size();
        if (end - start >= width && unit(end - width) == '\r')
            end -= width;
        lines << bytes.mid(start, end - start);
    }
    return lines;
}

// After one change, the lines that differ between two saves: what is left
// of each once the lines both start with and both end with are set aside.
struct Difference {
    qsizetype removed = 0;
    qsizetype added = 0;
};

Difference Compare(const QList<QByteArray>& before, const QList<QByteArray>& after)
{
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head
           && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return {before.size() - head - tail, after.size() - head - tail};
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(512).toHex(' '));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini = IniFile::fromBytes(bytes);
    FUZZ_CHECK(ini.serialize() == bytes);

    // Everything the readers give must be consistent with the listings.
    const QStringList sections = ini.sectionNames();
    for (const QString& section : sections) {
        FUZZ_CHECK(ini.sectionExists(section));
        for (const QString& key : ini.keyNames(section)) {
            FUZZ_CHECK(ini.keyExists(section, key));
            int value = 0;
            ini.readInteger(section, key, 0);
            IniFile::parseInteger(ini.readString(section, key), value);
        }
    }
    (void)ini.contents();

    // One change of each kind, aimed at what the file holds. After each,
    // the save differs from the one before in the changed lines only.
    const bool wide = ini.encoding() == IniFile::Encoding::Utf16Le;
    QByteArray saved = bytes;
    const auto step = [&](const char* what, qsizetype removed, qsizetype added) {
        QByteArray next;
        try {
            next = ini.serialize();
        } catch (const PellixError&) {
            return false;   // text without a form in the code page: refused, as it must be
        }
        const Difference d = Compare(Lines(saved, wide), Lines(next, wide));
        FUZZ_CHECK(d.removed <= removed && d.added <= added,
                   QStringLiteral("%1: %2 lines removed, %3 added\nbefore: %4\nafter:  %5")
                       .arg(QLatin1String(what)).arg(d.removed).arg(d.added).arg(Hex(saved), Hex(next)));
        saved = next;
        return true;
    };

    QString changedSection, changedKey;
    if (!sections.isEmpty()) {
        const QString& section = sections[size % sections.size()];
        const QStringList keys = ini.keyNames(section);
        if (!keys.isEmpty()) {
            changedSection = section;
            changedKey = keys[(size / 3) % keys.size()];
            ini.writeString(changedSection, changedKey, QStringLiteral("fuzz"));
            if (!step("change in place", 1, 1))
                return 0;
        }
        const bool there = ini.keyExists(section, QStringLiteral("FuzzAdded"));   // then changed in place
        ini.writeString(section, QStringLiteral("FuzzAdded"), QStringLiteral("1"));
        if (!step("add an entry", there ? 1 : 0, 1))
            return 0;
        const QString& other = sections[(size / 7) % sections.size()];
        const QStringList otherKeys = ini.keyNames(other);
        if (!otherKeys.isEmpty() && other.compare(changedSection, Qt::CaseInsensitive) != 0) {
            ini.deleteKey(other, otherKeys.last());
            if (!step("delete an entry", 1, 0))
                return 0;
        }
    }
    const bool sectionThere = ini.sectionExists(QStringLiteral("FuzzNew"));
    const bool keyThere = ini.keyExists(QStringLiteral("FuzzNew"), QStringLiteral("k"));
    ini.writeString(QStringLiteral("FuzzNew"), QStringLiteral("k"), QStringLiteral("v"));
    if (!step("add a section", keyThere ? 1 : 0, sectionThere ? 1 : 2))
        return 0;

    const IniFile back = IniFile::fromBytes(saved);
    FUZZ_CHECK(back.readString(QStringLiteral("FuzzNew"), QStringLiteral("k")) == QLatin1String("v"));
    // (unless a later change of this run wrote the same entry again)
    const auto same = [](const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    const bool rewritten = same(changedKey, "FuzzAdded") || (same(changedSection, "FuzzNew") && same(changedKey, "k"));
    if (!changedKey.isEmpty() && !rewritten)
        FUZZ_CHECK(back.readString(changedSection, changedKey) == QLatin1String("fuzz"),
                   QStringLiteral("[%1] %2").arg(changedSection, changedKey));
    return 0;
}
