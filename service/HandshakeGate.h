#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QSocketNotifier;

// True when the client's end of this TCP connection has closed or reset
// (also with unread data before the end), or the socket is no connection.
bool PeerHasHungUp(int descriptor);

// Holds each accepted connection until the head of its upgrade request has
// arrived whole, before any Qt socket is made for it. Waiting costs nothing
// between arrivals: the connections sit in one epoll set, edge-triggered, so
// bytes left unread (the head is only peeked, for the WebSocket server to
// read later) wake us once per arrival instead of on every turn of the
// event loop. A head longer than MaxHeadBytes, or not whole within
// TimeLimitMs of the accept, or a peer that hangs up first, ends the
// connection.
class HandshakeGate : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxHeadBytes = 8192;
    static constexpr int TimeLimitMs = 5000;

    enum class Refusal { TooLong, TooSlow, HungUp };
    // The descriptor is the receiver's from now on.
    using Passed = std::function<void(int descriptor, const QString& peer)>;
    // The descriptor is closed already.
    using Refused = std::function<void(const QString& peer, Refusal why)>;

    HandshakeGate(Passed passed, Refused refused, QObject* parent = nullptr);
    ~HandshakeGate() override;

    // Takes a connected non-blocking descriptor.
    void admit(int descriptor, const QString& peer);
    void setTimeLimitMs(int ms) { timeLimitMs_ = ms; }
    int timeLimitMs() const { return timeLimitMs_; }
    int waitingCount() const { return int(waiting_.size()); }
    // Closes every connection still waiting, each with the callback (HungUp).
    void clear();
    // Ends the waiting connections of `peer` whose client has already hung
    // up, unseen by the event loop yet (each gets the callback); true when
    // there were any.
    bool reapHungUp(const QString& peer);

private:
    struct Waiting {
        QString peer;
        qint64 admittedMs = 0;
        int scanned = 0;   // bytes already searched for the head's end
    };
    void onReadable();
    void look(int descriptor, bool hungUp);
    void sweep();
    void drop(int descriptor, Refusal why);
    void closeAll();

    Passed passed_;
    Refused refused_;
    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer sweep_;
    QHash<int, Waiting> waiting_;
    int timeLimitMs_ = TimeLimitMs;
};
