/*
 * Builds a JSON test message carrying the local IP and sends it through the fan-out when one is
 * set, then always through the direct broadcast. The constructor installs SendBroadcastDatagram
 * and GetLocalIP as defaults, and the header's setters can replace either one, which lets a caller
 * capture the text instead of touching the network.
 */
#include "console/TestBroadcast.h"
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "common/LocalAddresses.h"

#include <QHostAddress>
#include <QUdpSocket>

namespace {

constexpr quint16 BroadcastPort = 1242;

// The writing rules of replies: only the quotation mark and the backslash
// are escaped, NUL as \u0000, everything else as itself.
QString jsonString(const QString& text)
{
    // Control characters other than NUL, such as a newline, are copied raw; for example a"b
    // becomes "a\"b".
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() == 0)
            out += QStringLiteral("\\u0000");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

TestBroadcast::TestBroadcast()
    : broadcast_(&TestBroadcast::SendBroadcastDatagram), localIp_([] { return GetLocalIP(); })
{
}

QString TestBroadcast::TestMessage(const QString& localIp)
{
    // The IP also passes through jsonString, so a quote or backslash in it cannot break the
    // object.
    return QStringLiteral("{\"command\":\"test\",\"game\":%1,\"ip\":%2}")
        .arg(jsonString(QStringLiteral("테스트")), jsonString(localIp));
}

void TestBroadcast::SendBroadcastDatagram(const QString& text)
{
    QUdpSocket socket;
    const QByteArray bytes = ToAnsi(text);
    // writeDatagram returns -1 on failure or a short count; either case throws with the socket's
    // own error text.
    if (socket.writeDatagram(bytes, QHostAddress::Broadcast, BroadcastPort) != bytes.size())
        throw PellixError(QStringLiteral("Test broadcast : %1").arg(socket.errorString()));
}

void TestBroadcast::sendTestBroadcast()
{
    const QString text = TestMessage(localIp_());
    // The fan-out runs first; if it throws, the direct broadcast is not reached.
    if (fanOut_)
        fanOut_(text);
    broadcast_(text);
}
