#include "common/IniFile.h"
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>

namespace {

const QByteArray kUtf16LeBom("\xFF\xFE", 2);

bool isBlank(const QString& line)
{
    return line.trimmed().isEmpty();
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path)
{
    QByteArray bytes;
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
    QString text;
    if (bytes.startsWith(kUtf16LeBom)) {
        ini.encoding_ = Encoding::Utf16Le;
        QStringDecoder decoder(QStringConverter::Utf16LE);
        text = decoder.decode(bytes.mid(2));
    } else {
        ini.encoding_ = Encoding::Ansi;
        text = FromAnsi(bytes);
    }
    ini.parse(text);
    return ini;
}

void IniFile::parse(const QString& text)
{
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak >= 0)
        lineBreak_ = (firstBreak > 0 && text.at(firstBreak - 1) == QLatin1Char('\r'))
            ? QStringLiteral("\r\n") : QStringLiteral("\n");

    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the break after the last line

    sections_.clear();
    sectionIndex_.clear();
    Section preamble;
    preamble.preamble = true;
    sections_.push_back(std::move(preamble));

    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            Section s;
            s.headerRaw = line;
            qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            s.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
            sectionIndex_[s.name].push_back(int(sections_.size()));
            sections_.push_back(std::move(s));
            continue;
        }
        Section& s = sections_.back();
        Line l;
        l.raw = line;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!s.preamble && eq >= 0 && !trimmed.startsWith(QLatin1Char(';'))) {
            l.kind = LineKind::Entry;
            l.name = line.left(eq).trimmed();
            l.value = line.mid(eq + 1).trimmed();
        }
        s.lines.push_back(std::move(l));
    }

    // Blank lines at the end of a section stay behind the entries that are
    // appended to it later.
    for (Section& s : sections_) {
        indexKeys(s);
        while (!s.lines.empty() && s.lines.back().kind == LineKind::Other && isBlank(s.lines.back().raw)) {
            s.trailer.insert(s.trailer.begin(), s.lines.back().raw);
            s.lines.pop_back();
        }
    }
}

size_t IniFile::NameHash::operator()(const QString& name) const noexcept
{
    // FNV-1a over the case-folded UTF-16 units; ASCII folds without a table.
    size_t hash = 14695981039346656037ull;
    for (QChar c : name) {
        char16_t u = c.unicode();
        u = u < 128 ? ((u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u) : c.toCaseFolded().unicode();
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
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

IniFile::Section& IniFile::findOrAddSection(const QString& name)
{
    if (Section* s = findSection(name))
        return *s;
    Section s;
    s.name = name;
    s.headerRaw = QLatin1Char('[') + name + QLatin1Char(']');
    sectionIndex_[name].push_back(int(sections_.size()));
    sections_.push_back(std::move(s));
    return sections_.back();
}

const IniFile::Line* IniFile::findLine(const Section& s, const QString& key) const
{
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
        if (digit < 0 || digit >= base || !(c.unicode() < 128))
            return false;
        result = result * base + digit;
        if (result > qint64(std::numeric_limits<uint32_t>::max()))
            return false;
    }
    if (base == 10) {
        if (negative)
            result = -result;
        if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max())
            return false;
        value = int(result);
    } else {
        // Hexadecimal texts cover the whole 32-bit pattern.
        int32_t bits = int32_t(uint32_t(result));
        value = negative ? -bits : bits;
    }
    return true;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    return parseInteger(readString(section, key), value) ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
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
        if (l->value == value)
            return;
        l->value = value;
        l->changed = true;
    } else {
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
    s->lines[size_t(removed)].removed = true;
    modified_ = true;
    if (s->duplicateKeys) {
        // A later line of the same name answers from now on.
        for (int i = removed + 1; i < int(s->lines.size()); ++i) {
            const Line& l = s->lines[size_t(i)];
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
    sections_[size_t(it->second.front())].removed = true;
    it->second.erase(it->second.begin());
    if (it->second.empty())
        sectionIndex_.erase(it);
    modified_ = true;
}

QByteArray IniFile::serialize() const
{
    QString text;
    for (const Section& s : sections_) {
        if (s.removed)
            continue;
        if (!s.preamble)
            text += s.headerRaw + lineBreak_;
        for (const Line& l : s.lines) {
            if (l.removed)
                continue;
            text += (l.changed ? l.name + QLatin1Char('=') + l.value : l.raw) + lineBreak_;
        }
        for (const QString& t : s.trailer)
            text += t + lineBreak_;
    }
    if (encoding_ == Encoding::Utf16Le) {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return kUtf16LeBom + QByteArray(encoder.encode(text));
    }
    return ToAnsi(text);
}

void IniFile::save(bool force)
{
    if (!modified_ && !force)
        return;
    if (path_.isEmpty())
        throw PellixError(QStringLiteral("Unable to write to %1").arg(path_));
    WriteFileAtomically(path_, serialize());
    existed_ = true;
    modified_ = false;
}
