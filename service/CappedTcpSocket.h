#pragma once

#include <QTcpSocket>

// The TCP socket under one WebSocket connection, whose write buffer has a
// cap. Every byte the connection sends passes writeData (our frames, and the
// pongs Qt writes by itself for the client's pings), so this is the one
// place where what a client leaves unread is counted: once the buffer holds
// more than the cap after the system has taken what it will, the rest is
// discarded and outputOverflowed() is emitted once; the owner closes the
// connection.
class CappedTcpSocket : public QTcpSocket {
    Q_OBJECT
public:
    explicit CappedTcpSocket(qint64 cap, QObject* parent = nullptr) : QTcpSocket(parent), cap_(cap) {}

    qint64 cap() const { return cap_; }
    bool hasOverflowed() const { return overflowed_; }

    // Bytes sent that the client has not acknowledged yet: those still in
    // our buffer and those in the system's send queue.
    qint64 unacknowledgedBytes() const;
    // Remembers everything written so far as one message; tookMarked() is
    // true once the client has acknowledged all of it.
    void markWritten() { marked_ = written_; }
    bool tookMarked() const { return written_ - unacknowledgedBytes() >= marked_; }

signals:
    void outputOverflowed();

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    qint64 cap_;
    qint64 written_ = 0;
    qint64 marked_ = 0;
    bool overflowed_ = false;
};
