#pragma once

#include "service/ReplyFanout.h"

#include <QObject>
#include <QUdpSocket>

class RequestIntake;

// Broadcast requests in on 0.0.0.0:1242, broadcast replies out
// to 255.255.255.255:1242 from the same socket.
class BroadcastChannel : public QObject, public ReplyChannel {
    Q_OBJECT
public:
    BroadcastChannel(RequestIntake& intake, QObject* parent = nullptr);
    // Throws PellixError when the port cannot be bound.
    void open(quint16 port);
    void close();
    void sendBroadcast(const QByteArray& bytes, quint16 port);
    // The same datagram to one address only.
    void sendTo(const QByteArray& bytes, const QString& address, quint16 port);
    // A reply, on the broadcast port.
    void sendReply(const QByteArray& bytes) override;
    void sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t connection) override;

private:
    void onReadyRead();

    RequestIntake& intake_;
    QUdpSocket socket_;
};

// Multicast requests in, member of the group on the
// default interface. Replies to the group leave from this socket too: it has
// the binding a reply socket would get (0.0.0.0 and the group's port) and
// carries the reply options (time-to-live 10, loopback off), so a reply
// needs no socket of its own.
class MulticastReceiver : public QObject, public ReplyChannel {
    Q_OBJECT
public:
    MulticastReceiver(RequestIntake& intake, QObject* parent = nullptr);
    // Throws PellixError when the port cannot be bound or the group not joined.
    void open(const QString& group, quint16 port);
    void close();
    // True when the socket is bound and can send a reply.
    bool canSend() const;
    // One datagram to the group. Throws PellixError on failure.
    void sendToGroup(const QByteArray& bytes, const QString& group, quint16 port);
    // A reply to the room's group from this socket (from one opened for the
    // send when this one is closed); to one PC from a socket of its own.
    void sendReply(const QByteArray& bytes) override;
    void sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t connection) override;

private:
    void onReadyRead();

    RequestIntake& intake_;
    QUdpSocket socket_;
};

// One datagram to the group from a socket opened for this
// send only (time-to-live 10, loopback off). Throws PellixError on failure.
void SendMulticastDatagram(const QByteArray& bytes, const QString& group, quint16 port);
