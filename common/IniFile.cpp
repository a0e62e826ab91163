/*
 * Loads an INI file as raw bytes, read as UTF-16LE when it starts with that BOM and as CP949
 * otherwise, and keeps each line's offset, length and break. parse splits the bytes into Sections,
 * with a first preamble for lines before any header, made of Lines, and indexes section names and
 * entry keys. Writes only change a Line's value, changed and removed flags and the indexes.
 * serialize walks the sections in order, copying the stored bytes of untouched lines and encoding
 * changed or added ones, and save writes the result only when something changed or it is forced.
 */
#include "common/IniFile.h"
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QFile>
#include <cstring>
#include <limits>

namespace {

const QByteArray kUtf16LeBom("\xFF\xFE", 2);

bool isAscii(const char* p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (uchar(p[i]) >= 0x80)
            return false;
    return true;
}

// The code unit at `at`: a byte, or a little-endian 16-bit unit.
char16_t unitAt(const char* p, qsizetype at, int width)
{
    // Little-endian: low byte first. With width 2 the byte at at+1 is read too, so callers keep
    // at+1 inside the data.
    return width == 1 ? char16_t(uchar(p[at])) : char16_t(uchar(p[at]) | (uchar(p[at + 1]) << 8));
}

bool isAsciiBlankUnit(char16_t u)
{
    return u == u' ' || u == u'\t';
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path)
{
    QByteArray bytes;
    // A missing or unreadable file leaves the object without content, ready to be filled by
    // writes.
    if (QFile::exists(path) && ReadWholeFile(path, bytes)) {
        existed_ = true;
        *this = fromBytes(bytes, path);
        existed_ = true;
    }
}

IniFile IniFile::fromBytes(const QByteArray& bytes, const QString& path)
{
    IniFile ini;
    ini.path_ = path;
    ini.existed_ = true;
    ini.source_ = bytes;
    // Only the UTF-16LE BOM is recognized; any other start, a UTF-8 BOM included, is read as
    // CP949.
    ini.encoding_ = bytes.startsWith(kUtf16LeBom) ? Encoding::Utf16Le : Encoding::Ansi;
    ini.parse();
    return ini;
}

QString IniFile::decodeLine(qsizetype at, qsizetype size) const
{
    const char* p = source_.constData() + at;
    if (encoding_ == Encoding::Utf16Le) {
        // A half unit at the very end of the file is no character.
        QString text(size / 2, Qt::Uninitialized);
        QChar* out = text.data();
        // Code units are copied as they are, so surrogate pairs stay pairs and no decoder runs.
        for (qsizetype i = 0; i < size / 2; ++i)
            out[i] = QChar(unitAt(p, 2 * i, 2));
        return text;
    }
    if (isAscii(p, size))
        return QString::fromLatin1(p, size);   // CP949 keeps ASCII as it is
    // A line break ends every line of the file; decoded with it, a lead byte
    // cut off at the end of the line reads as U+FFFD instead of vanishing.
    QByteArray bytes(p, size);
    // A last byte of 0x80 or above may be a lead byte whose trail was cut off by the line's end.
    const bool cut = uchar(bytes.back()) >= 0x80;
    if (cut)
        bytes += '\n';
    QString text = FromAnsi(bytes);
    if (cut && text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

void IniFile::parse()
{
    // Width of one code unit in bytes: 2 for UTF-16LE, 1 for CP949.
    const int width = encoding_ == Encoding::Utf16Le ? 2 : 1;
    const char* data = source_.constData();
    const qsizetype end = source_.size();
    const qsizetype start = width == 2 ? kUtf16LeBom.size() : 0;

    sections_.clear();
    sectionIndex_.clear();
    // The preamble holds the lines before the first header; it never gets entries, since entries
    // are only parsed outside it.
    Section preamble;
    preamble.preamble = true;
    sections_.push_back(std::move(preamble));

    bool firstBreak = true;
    qsizetype at = start;
    while (at < end) {
        // The line's bytes run to the next "\n" unit (a byte 0x0A is never
        // part of a CP949 letter); "\r" before it belongs to the break.
        qsizetype next = at;
        if (width == 1) {
            const void* nl = memchr(data + at, '\n', size_t(end - at));
            next = nl ? static_cast<const char*>(nl) - data : end;
        } else {
            // The scan steps two bytes at a time from the BOM, so a 0x0A byte inside another unit
            // (bytes 0x20 0x0A form unit 0x0A20) never ends a line.
            while (next + 1 < end && unitAt(data, next, 2) != u'\n')
                next += 2;
            // With no "\n" unit, including a lone odd byte at the end, the rest of the file is one
            // last line without a break.
            if (next + 1 >= end)
                next = end;
        }
        Line l;
        l.at = at;
        l.size = next - at;
        if (next < end) {
            l.lineBreak = Break::Lf;
            // A "\r" unit before the break is taken out of the line's size and recorded as a CrLf
            // break instead.
            if (l.size >= width && unitAt(data, next - width, width) == u'\r') {
                l.lineBreak = Break::CrLf;
                l.size -= width;
            }
            // The first break found becomes the file's style, used for lines that serialize adds.
            if (firstBreak)
                lineBreak_ = l.lineBreak;
            firstBreak = false;
        }
        at = next < end ? next + width : end;

        QString line = decodeLine(l.at, l.size);
        // Only the last line can lack a break; a "\r" at its end leaves the text but stays in its
        // stored bytes.
        if (l.lineBreak == Break::None && line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        l.blank = trimmed.isEmpty();
        if (trimmed.startsWith(QLatin1Char('['))) {
            Section s;
            qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            // A header without "]" takes the rest of the line, e.g. "[Main" names "Main"; text
            // after "]" is ignored, and a header line is never an entry.
            s.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
            s.header = std::move(l);
            // Sections with the same name each get a slot in the index, and lookups answer from
            // the first of them.
            sectionIndex_[s.name].push_back(int(sections_.size()));
            sections_.push_back(std::move(s));
            continue;
        }
        Section& s = sections_.back();
        // Lines starting with ";" and lines in the preamble stay Other, and so does a line with no
        // "=".
        if (!s.preamble && !trimmed.startsWith(QLatin1Char(';'))) {
            // Split at the first "=" unit and decode both sides on their own:
            // the name's bytes stay the entry's identity when its value changes.
            qsizetype eq = -1;
            for (qsizetype i = 0; i + width <= l.size; i += width)
                if (unitAt(data, l.at + i, width) == u'=') {
                    eq = i;
                    break;
                }
            if (eq >= 0) {
                l.kind = LineKind::Entry;
                // nameSize keeps the raw byte length of the name side, so serialize can copy those
                // bytes back when only the value changes.
                l.nameSize = eq;
                l.name = decodeLine(l.at, eq).trimmed();
                QString value = decodeLine(l.at + eq + width, l.size - eq - width);
                if (l.lineBreak == Break::None && value.endsWith(QLatin1Char('\r')))
                    value.chop(1);
                l.value = value.trimmed();
            }
        }
        s.lines.push_back(std::move(l));
    }

    // Blank lines at the end of a section stay behind the entries that are
    // appended to it later.
    for (Section& s : sections_) {
        indexKeys(s);
        // Trailing blank lines move into the trailer in their order, so entries added later go
        // before them.
        while (!s.lines.empty() && s.lines.back().kind == LineKind::Other && s.lines.back().blank) {
            s.trailer.insert(s.trailer.begin(), std::move(s.lines.back()));
            s.lines.pop_back();
        }
    }
}

size_t IniFile::NameHash::operator()(const QString& name) const noexcept
{
    // FNV-1a over the case-folded characters, a surrogate pair folded as the
    // one character it encodes: the comparison folds whole characters too, so
    // two names it calls equal must land in the same bucket. ASCII folds
    // without a table.
    size_t hash = 14695981039346656037ull;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        // E.g. "Key" and "KEY" give the same hash: ASCII capitals are lowered before mixing, and
        // other characters are case-folded through Qt.
        char32_t u = name.at(i).unicode();
        if (u < 128) {
            if (u >= 'A' && u <= 'Z')
                u += 32;
        } else {
            if (QChar::isHighSurrogate(u) && i + 1 < n && name.at(i + 1).isLowSurrogate())
                u = QChar::surrogateToUcs4(char16_t(u), name.at(++i).unicode());
            u = QChar::toCaseFolded(u);
        }
        hash = (hash ^ u) * 1099511628211ull;
    }
    return hash;
}

void IniFile::indexKeys(Section& s)
{
    s.keyIndex.clear();
    s.keyIndex.reserve(s.lines.size());
    for (int i = 0; i < int(s.lines.size()); ++i) {
        const Line& l = s.lines[size_t(i)];
        if (l.kind != LineKind::Entry || l.removed)
            continue;
        // try_emplace keeps the first line of a name; a later duplicate is only remembered through
        // the flag.
        if (!s.keyIndex.try_emplace(l.name, i).second)
            s.duplicateKeys = true;   // the first line keeps answering
    }
}

const IniFile::Section* IniFile::findSection(const QString& name) const
{
    auto it = sectionIndex_.find(name);
    if (it == sectionIndex_.end() || it->second.empty())
        return nullptr;
    return &sections_[size_t(it->second.front())];
}

IniFile::Section* IniFile::findSection(const QString& name)
{
    // The non-const overloads reuse the const lookups and cast the result back, which is sound
    // since the object itself is non-const here.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

IniFile::Section& IniFile::findOrAddSection(const QString& name)
{
    if (Section* s = findSection(name))
        return *s;
    // A section made here has no stored header bytes, so serialize encodes one from its name.
    Section s;
    s.name = name;
    sectionIndex_[name].push_back(int(sections_.size()));
    sections_.push_back(std::move(s));
    return sections_.back();
}

const IniFile::Line* IniFile::findLine(const Section& s, const QString& key) const
{
    // The lookup goes through NameHash and the index's comparison, which fold case, so "key" finds
    // "KEY".
    auto it = s.keyIndex.find(key);
    return it == s.keyIndex.end() ? nullptr : &s.lines[size_t(it->second)];
}

IniFile::Line* IniFile::findLine(Section& s, const QString& key)
{
    return const_cast<Line*>(findLine(std::as_const(s), key));
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const Section& s : sections_)
        if (!s.preamble && !s.removed)
            names.append(s.name);
    return names;
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) != nullptr;
}

QStringList IniFile::keyNames(const QString& section) const
{
    QStringList names;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (l.kind == LineKind::Entry && !l.removed)
                names.append(l.name);
    return names;
}

bool IniFile::keyExists(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    return s && findLine(*s, key);
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const Section* s = findSection(section);
    const Line* l = s ? findLine(*s, key) : nullptr;
    return l ? l->value : def;
}

bool IniFile::parseInteger(const QString& input, int& value)
{
    QString text = input.trimmed();
    bool negative = false;
    // A sign is allowed before the "$" or "0x" prefix, e.g. "-$10" parses as -16.
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(QLatin1Char('$'))) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return false;
    qint64 result = 0;
    for (QChar c : text) {
        const int digit = c.isDigit() ? c.digitValue()
            : (base == 16 && c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                ? 10 + (c.toLower().unicode() - 'a') : -1;
        // Digits outside ASCII that isDigit accepts, such as other scripts' digits, are rejected.
        if (digit < 0 || digit >= base || !(c.unicode() < 128))
            return false;
        result = result * base + digit;
        // Checked after every digit, so the 64-bit sum stays small: at most (2^32 - 1) times 16
        // plus 15 before the test fails.
        if (result > qint64(std::numeric_limits<uint32_t>::max()))
            return false;
    }
    if (base == 10) {
        if (negative)
            result = -result;
        // E.g. "2147483648" fits in 32 bits but not in int and fails, while "-2147483648" passes
        // as INT_MIN.
        if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max())
            return false;
        value = int(result);
    } else {
        // Hexadecimal texts cover the whole 32-bit pattern, and a sign
        // negates it in 32 bits: "-0x80000000" is INT_MIN again, as a
        // 32-bit register gives it, never an overflow.
        const uint32_t bits = uint32_t(result);
        // E.g. "0xFFFFFFFF" gives -1, and "-0x1" also gives -1, since 0 minus 1 is 0xFFFFFFFF.
        value = int32_t(negative ? 0u - bits : bits);
    }
    return true;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    // A missing key or any text parseInteger rejects yields def.
    return parseInteger(readString(section, key), value) ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // Any nonzero integer reads as true; a word such as "true" is no integer and yields def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<IniFile::SectionView> IniFile::contents() const
{
    std::vector<SectionView> result;
    for (const Section& s : sections_) {
        if (s.preamble || s.removed)
            continue;
        SectionView view{s.name, {}};
        for (const Line& l : s.lines)
            if (l.kind == LineKind::Entry && !l.removed)
                view.entries.push_back({l.name, l.value});
        result.push_back(std::move(view));
    }
    return result;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    Section& s = findOrAddSection(section);
    if (Line* l = findLine(s, key)) {
        // Writing the value already there leaves modified_ as it was, so save can skip the file.
        if (l->value == value)
            return;
        l->value = value;
        l->changed = true;
    } else {
        // An added line has no stored bytes; serialize encodes its name and value and places it
        // after the section's entries, before the trailer.
        Line added;
        added.kind = LineKind::Entry;
        added.name = key;
        added.value = value;
        added.changed = true;
        s.keyIndex.emplace(key, int(s.lines.size()));
        s.lines.push_back(std::move(added));
    }
    modified_ = true;
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::deleteKey(const QString& section, const QString& key)
{
    Section* s = findSection(section);
    if (!s)
        return;
    auto it = s->keyIndex.find(key);
    if (it == s->keyIndex.end())
        return;
    const int removed = it->second;
    // Lines are only marked removed, never erased, so the indexes of the other lines stay valid.
    s->lines[size_t(removed)].removed = true;
    modified_ = true;
    if (s->duplicateKeys) {
        // A later line of the same name answers from now on.
        for (int i = removed + 1; i < int(s->lines.size()); ++i) {
            const Line& l = s->lines[size_t(i)];
            // Only needed when parse saw duplicates; otherwise the key leaves the index below.
            if (l.kind == LineKind::Entry && !l.removed && sameName(l.name, key)) {
                it->second = i;
                return;
            }
        }
    }
    s->keyIndex.erase(it);
}

void IniFile::eraseSection(const QString& section)
{
    auto it = sectionIndex_.find(section);
    if (it == sectionIndex_.end() || it->second.empty())
        return;
    // Only the first section of that name is marked removed; a later duplicate moves to the front
    // and answers lookups from then on.
    sections_[size_t(it->second.front())].removed = true;
    it->second.erase(it->second.begin());
    if (it->second.empty())
        sectionIndex_.erase(it);
    modified_ = true;
}

QByteArray IniFile::serialize() const
{
    const bool wide = encoding_ == Encoding::Utf16Le;
    const int width = wide ? 2 : 1;
    QByteArray out;
    out.reserve(source_.size() + 256);
    if (wide)
        out += kUtf16LeBom;

    const auto encode = [&](const QString& text) {
        QByteArray bytes;
        if (wide) {
            // UTF-16LE output writes each code unit low byte first, with no check; the ANSI branch
            // throws when the text cannot make the round trip through CP949.
            bytes.resize(text.size() * 2);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t u = text.at(i).unicode();
                bytes[2 * i] = char(u & 0xFF);
                bytes[2 * i + 1] = char(u >> 8);
            }
        } else if (!TryToAnsi(text, bytes)) {
            throw PellixError(QStringLiteral("Unable to write to %1: \"%2\" has no form in the ANSI code page")
                                  .arg(path_, text));
        }
        return bytes;
    };
    const auto putBreak = [&](Break b) {
        if (b == Break::CrLf)
            out += wide ? QByteArray("\r\0\n\0", 4) : QByteArray("\r\n");
        else
            out += wide ? QByteArray("\n\0", 2) : QByteArray("\n");
    };
    // A last line without a break gets one as soon as something follows it;
    // a half UTF-16 unit at its end is then dropped, or every later unit
    // would be read out of step.
    bool pendingBreak = false;
    qsizetype lineStart = out.size();
    const auto put = [&](const QByteArray& bytes, Break b) {
        if (pendingBreak) {
            // An odd byte count means a half unit ended the previous line; it is dropped so later
            // units keep their alignment.
            if (wide && out.size() % 2)
                out.chop(1);
            // A line of nothing but the half unit goes with it; a line that
            // ends in "\r" already holds half of a "\r\n".
            const bool endsInCr = out.size() - lineStart >= width
                && unitAt(out.constData(), out.size() - width, width) == u'\r';
            // E.g. a stored last line "abc\r" in a CrLf file gets only "\n", which completes
            // "\r\n" instead of writing "\r\r\n".
            if (endsInCr && lineBreak_ == Break::CrLf)
                putBreak(Break::Lf);
            else if (out.size() > lineStart)
                putBreak(lineBreak_);
        }
        lineStart = out.size();
        out += bytes;
        // A line without a break leaves its break pending until something follows, so the file's
        // last line stays unbroken as it was read.
        pendingBreak = b == Break::None;
        if (!pendingBreak)
            putBreak(b);
    };
    const auto stored = [&](const Line& l) { return QByteArray::fromRawData(source_.constData() + l.at, l.size); };
    const auto putLine = [&](const Line& l) {
        if (l.removed)
            return;
        if (!l.changed) {
            put(stored(l), l.lineBreak);
            return;
        }
        QByteArray name;
        // A line read from the file keeps its name's bytes, with their spelling, case and
        // encoding, and only its value is encoded again.
        if (l.at >= 0) {
            // The name's bytes as they stand, without the blanks around them.
            qsizetype from = 0, to = l.nameSize;
            const char* p = source_.constData() + l.at;
            while (from < to && isAsciiBlankUnit(unitAt(p, from, width)))
                from += width;
            while (to > from && isAsciiBlankUnit(unitAt(p, to - width, width)))
                to -= width;
            name = QByteArray(p + from, to - from);
        } else {
            name = encode(l.name);
        }
        // An added line gets the file's break style; a changed line from the file keeps its own
        // break, even none.
        put(name + encode(QStringLiteral("=")) + encode(l.value),
            l.lineBreak == Break::None && l.at < 0 ? lineBreak_ : l.lineBreak);
    };

    for (const Section& s : sections_) {
        if (s.removed)
            continue;
        if (!s.preamble) {
            if (s.header.at >= 0)
                put(stored(s.header), s.header.lineBreak);
            else
                put(encode(QLatin1Char('[') + s.name + QLatin1Char(']')), lineBreak_);
        }
        for (const Line& l : s.lines)
            putLine(l);
        // Trailer lines go after any entries appended to the section, keeping blank lines last.
        for (const Line& t : s.trailer)
            putLine(t);
    }
    return out;
}

void IniFile::save(bool force, QByteArray* written)
{
    // Unchanged content is not written unless forced.
    if (!modified_ && !force)
        return;
    if (path_.isEmpty())
        throw PellixError(QStringLiteral("Unable to write to %1").arg(path_));
    const QByteArray bytes = serialize();
    // The flags change only after the write returns, so a throw leaves the object still marked
    // modified.
    WriteFileAtomically(path_, bytes);
    existed_ = true;
    modified_ = false;
    // The caller gets the exact bytes that were written.
    if (written)
        *written = bytes;
}
