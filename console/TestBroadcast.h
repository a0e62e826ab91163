#pragma once

#include <QString>
#include <functional>

// The technician's "Test" button: one test message to every client, through
// the reply fan-out and once more as a direct broadcast to port 1242.
class TestBroadcast {
public:
    using Sender = std::function<void(const QString& text)>;

    TestBroadcast();

    // sendReply of the client service; until it is set the
    // message goes out by the direct broadcast only.
    void setFanOut(Sender fanOut) { fanOut_ = std::move(fanOut); }
    // The direct broadcast; by default a UDP datagram to
    // 255.255.255.255:1242 in the ANSI code page.
    void setDirectBroadcast(Sender broadcast) { broadcast_ = std::move(broadcast); }
    // Where the "ip" member comes from; GetLocalIP by default.
    void setLocalIp(std::function<QString()> localIp) { localIp_ = std::move(localIp); }

    void sendTestBroadcast();

    // {"command":"test","game":"테스트","ip":"<ip>"}
    static QString TestMessage(const QString& localIp);

    // Sends text as one datagram to 255.255.255.255:1242. Throws PellixError
    // when the datagram cannot be sent.
    static void SendBroadcastDatagram(const QString& text);

private:
    Sender fanOut_;
    Sender broadcast_;
    std::function<QString()> localIp_;
};
