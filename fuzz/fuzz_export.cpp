// The pool export of any List.ini: the "info" text and the reply that
// carries it. Properties: both are valid JSON; the export is ASCII only and
// holds every section in file order.
#include "common/AnsiCodec.h"
#include "common/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "pool/PoolExport.h"
#include "service/RequestProtocol.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const IniFile ini = IniFile::fromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString info = IniToJson(ini);
    for (QChar c : info)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7F, info);
    const QByteArray utf8 = info.toUtf8();
    const auto parsed = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    FUZZ_CHECK(!parsed.is_discarded() && parsed.is_object(), info);

    // Sections in file order (a repeated name keeps its first place).
    QStringList expected;
    for (const QString& name : ini.sectionNames())
        if (!expected.contains(name))
            expected << name;
    // Compared as UTF-8: QString::fromUtf8 would drop a leading U+FEFF.
    QList<QByteArray> exported;
    for (const auto& member : parsed.items())
        exported << QByteArray::fromStdString(member.key());
    QList<QByteArray> replaced;   // lone surrogates go out as U+FFFD
    for (QString name : expected) {
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
                ++i;
            else if (name.at(i).isSurrogate())
                name[i] = QChar(0xFFFD);
        }
        if (!replaced.contains(name.toUtf8()))
            replaced << name.toUtf8();
    }
    if (exported != replaced) {
        QStringList shown;
        for (const QByteArray& name : replaced)
            shown << QString::fromLatin1(name.toHex());
        FUZZ_CHECK(exported == replaced, info + QStringLiteral("\nexpected sections: ") + shown.join(QLatin1Char(',')));
    }

    JsonObject reply;
    SetMember(reply, "command", QStringLiteral("query_cdkey_list"));
    SetMember(reply, "ip", QStringLiteral("10.231.0.2"));
    SetMember(reply, "info", info);
    const QString text = WriteJsonText(reply);
    FUZZ_CHECK(IsStrictJsonObject(text.toUtf8()), text);
    FUZZ_CHECK(IsStrictJsonObject(FromAnsi(EncodeReply(text)).toUtf8()), text);
    return 0;
}
