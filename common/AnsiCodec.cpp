#include "common/AnsiCodec.h"
#include "common/PellixError.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr char kAnsiCodePage[] = "CP949";
}

void EnsureAnsiCodecAvailable()
{
    QStringEncoder encoder(kAnsiCodePage);
    QStringDecoder decoder(kAnsiCodePage);
    if (!encoder.isValid() || !decoder.isValid())
        throw PellixError(QStringLiteral("No converter for the ANSI code page %1").arg(kAnsiCodePage));
}

QByteArray ToAnsi(const QString& text)
{
    QStringEncoder encoder(kAnsiCodePage);
    return encoder.encode(text);
}

QString FromAnsi(const QByteArray& bytes)
{
    QStringDecoder decoder(kAnsiCodePage);
    return decoder.decode(bytes);
}

bool TryFromAnsi(const QByteArray& bytes, QString& out)
{
    QStringDecoder decoder(kAnsiCodePage);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    out = std::move(text);
    return true;
}
