#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QSocketNotifier;

// The listening TCP socket of the WebSocket channel, accepted by hand so
// that running out of file descriptors pauses it instead of spinning: on
// EMFILE or ENFILE (and lack of kernel memory) accepting stops for a
// second with one line for the spell, and the pending connections wait in
// the backlog meanwhile. Each accepted connection is handed over as a
// non-blocking descriptor with the peer's IPv4 address.
class WebSocketListener : public QObject {
    Q_OBJECT
public:
    static constexpr int ResumeAfterMs = 1000;
    static constexpr int Backlog = 128;
    using Accepted = std::function<void(int descriptor, const QString& peer)>;

    explicit WebSocketListener(Accepted accepted, QObject* parent = nullptr);
    ~WebSocketListener() override;

    // Listens on 0.0.0.0:port (0: an ephemeral port), with low delay set for
    // the connections to inherit. Throws PellixError.
    void listen(quint16 port);
    void close();
    quint16 port() const { return port_; }
    bool isPaused() const { return paused_; }

private:
    void acceptPending();

    Accepted accepted_;
    int descriptor_ = -1;
    quint16 port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer resume_;
    bool paused_ = false;
    bool outOfFilesNoted_ = false;
};
