// The game catalogue as the distribution server may send it. Properties: it
// reads or is refused with an error; every name offered as an account game
// works as a List.ini section: written into a CP949 or a UTF-16LE file and
// read back, it is found under the same name with its entry.
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "fuzz/FuzzSupport.h"
#include "update/GameCatalogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString siteCode = data[0] & 1 ? QStringLiteral("test") : QStringLiteral("kupa");
    CatalogueLists lists;
    try {
        lists = ParseGameList(QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)), siteCode);
    } catch (const PellixError&) {
        return 0;
    }
    for (const QString& name : lists.autoLoginGames) {
        for (const QByteArray& start : {QByteArray(), QByteArray("\xFF\xFE", 2)}) {
            IniFile ini = IniFile::fromBytes(start);
            ini.writeString(name, QStringLiteral("4142_1"), QStringLiteral("4344"));
            ini.writeString(QStringLiteral("Use") + name, QStringLiteral("4142_1"), QStringLiteral("10.231.0.2"));
            QByteArray bytes;
            try {
                bytes = ini.serialize();
            } catch (const PellixError& error) {
                FUZZ_CHECK(false, name + QStringLiteral(": ") + error.message());
            }
            const IniFile back = IniFile::fromBytes(bytes);
            FUZZ_CHECK(back.sectionNames() == (QStringList{name, QStringLiteral("Use") + name}), name);
            FUZZ_CHECK(back.keyNames(name) == QStringList{QStringLiteral("4142_1")}, name);
            FUZZ_CHECK(back.readString(name, QStringLiteral("4142_1")) == QLatin1String("4344"), name);
            FUZZ_CHECK(back.readString(QStringLiteral("Use") + name, QStringLiteral("4142_1")) == QLatin1String("10.231.0.2"), name);
        }
    }
    return 0;
}
