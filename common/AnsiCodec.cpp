#include "common/AnsiCodec.h"
#include "common/PellixError.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// Windows' own code page 949, where byte 0x5C is the backslash. ICU's plain
// "CP949" reads that byte as the won sign and would strip every backslash
// out of "C:\\Games\\..." paths and hand-edited files.
constexpr char kAnsiCodePage[] = "windows-949";

// The code page's bytes below 0x80 are ASCII, one byte per character. Most
// texts (requests, replies, a List.ini of scrambled names) are nothing but
// that, and the converter costs more to set up than the text to convert.
bool IsAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}
} // namespace

void EnsureAnsiCodecAvailable()
{
    QStringEncoder encoder(kAnsiCodePage);
    QStringDecoder decoder(kAnsiCodePage);
    if (!encoder.isValid() || !decoder.isValid())
        throw PellixError(QStringLiteral("No converter for the ANSI code page %1").arg(kAnsiCodePage));
}

QByteArray ToAnsi(const QString& text)
{
    if (IsAscii(text))
        return text.toLatin1();
    QStringEncoder encoder(kAnsiCodePage);
    return encoder.encode(text);
}

bool TryToAnsi(const QString& text, QByteArray& out)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        out = text.toLatin1();   // CP949 keeps ASCII as it is
        return true;
    }
    // Stateless: a lone surrogate at the end counts as an error too.
    QStringEncoder encoder(kAnsiCodePage, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    // A character the code page only stands in for (a best fit) would read
    // back as another one.
    QString back;
    if (!TryFromAnsi(bytes, back) || back != text)
        return false;
    out = std::move(bytes);
    return true;
}

QString FromAnsi(const QByteArray& bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(kAnsiCodePage);
    return decoder.decode(bytes);
}

bool TryFromAnsi(const QByteArray& bytes, QString& out)
{
    if (IsAscii(bytes)) {
        out = QString::fromLatin1(bytes);
        return true;
    }
    // Stateless: a cut-off last character counts as an error too.
    QStringDecoder decoder(kAnsiCodePage, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    out = std::move(text);
    return true;
}
