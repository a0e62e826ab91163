#pragma once

#include <QString>
#include <QStringList>
#include <unordered_map>
#include <vector>

// An INI document with the semantics of the Windows profile functions:
// section and entry names compare without letter case, the first match
// wins, listings keep file order, a new section goes to the end of the file
// and a new entry to the end of its section, an existing entry changes in
// place. Files are read as CP949, or as UTF-16LE when they start with its
// byte-order mark, and are written back in the encoding they came in.
//
// A save writes every line that was not changed back with the very bytes it
// was read from, its own line break included, so a hand edit, bytes that are
// not valid CP949 or a half UTF-16 unit survive a load and save. A changed
// entry keeps the bytes of its name; only its value is written anew. Text
// that has no form in the file's code page is refused at save, never written
// as a stand-in character that would read back as another name.
//
// One load, any number of changes in memory, one crash-safe save: a failed
// save leaves the file on disk exactly as it was.
class IniFile {
public:
    enum class Encoding { Ansi, Utf16Le };

    struct Entry {
        QString name;
        QString value;
    };
    struct SectionView {
        QString name;
        std::vector<Entry> entries;
    };

    IniFile() = default;                           // empty, in memory only
    explicit IniFile(const QString& path);         // loads; a missing file reads as empty
    static IniFile fromBytes(const QByteArray& bytes, const QString& path = {});

    const QString& path() const { return path_; }
    bool existedOnLoad() const { return existed_; }
    Encoding encoding() const { return encoding_; }
    bool isModified() const { return modified_; }

    // Reading
    QStringList sectionNames() const;               // every section header, file order
    bool sectionExists(const QString& section) const;
    QStringList keyNames(const QString& section) const;   // first matching section
    bool keyExists(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Every section with its entry lines as stored (for the pool export).
    std::vector<SectionView> contents() const;

    // Changing
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);
    void deleteKey(const QString& section, const QString& key);
    void eraseSection(const QString& section);

    // Writes the document to path() when it was changed (or always, when
    // `force`). Throws PellixError("Unable to write to <path>"). `written`,
    // when given, receives the bytes written (left alone when none were).
    void save(bool force = false, QByteArray* written = nullptr);
    // The file's bytes. Throws PellixError("Unable to write to <path>: ...")
    // when a changed name or value has no form in a CP949 file.
    QByteArray serialize() const;

    // Integer reading rule of the profile functions as the system uses them:
    // decimal, or hexadecimal after "0x" or "$", optional sign, 32-bit range.
    static bool parseInteger(const QString& text, int& value);

private:
    // Names hash and compare without regard to letter case, and without
    // building a folded copy for every lookup.
    struct NameHash {
        size_t operator()(const QString& name) const noexcept;
    };
    struct NameEqual {
        bool operator()(const QString& a, const QString& b) const noexcept { return sameName(a, b); }
    };
    template <typename T>
    using NameMap = std::unordered_map<QString, T, NameHash, NameEqual>;

    enum class LineKind : quint8 { Other, Entry };
    enum class Break : quint8 { None, Lf, CrLf };
    // A line refers to its bytes in source_; lines added in memory have none.
    struct Line {
        LineKind kind = LineKind::Other;
        Break lineBreak = Break::None;   // as stored; None only for a last line
        bool removed = false;
        bool changed = false;
        bool blank = false;
        qsizetype at = -1;        // offset in source_, -1 for a line added in memory
        qsizetype size = 0;       // bytes of the line, its break not counted
        qsizetype nameSize = 0;   // bytes before the first "=" (entries)
        QString name;
        QString value;
    };
    struct Section {
        bool preamble = false;   // lines before the first header
        bool removed = false;
        Line header;
        QString name;
        std::vector<Line> lines;     // entries and the lines between them
        std::vector<Line> trailer;   // blank lines after the last content line
        NameMap<int> keyIndex;         // name -> first live entry line
        bool duplicateKeys = false;    // some name stands on more than one line
    };

    static bool sameName(const QString& a, const QString& b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }
    void parse();
    QString decodeLine(qsizetype at, qsizetype size) const;
    static void indexKeys(Section& s);
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    Section& findOrAddSection(const QString& name);
    const Line* findLine(const Section& s, const QString& key) const;
    Line* findLine(Section& s, const QString& key);

    QString path_;
    bool existed_ = false;
    bool modified_ = false;
    Encoding encoding_ = Encoding::Ansi;
    Break lineBreak_ = Break::CrLf;   // for lines written anew: the file's first break
    QByteArray source_;               // the bytes as loaded
    std::vector<Section> sections_;
    NameMap<std::vector<int>> sectionIndex_;   // name -> sections, file order
};
