/*
 * Owns a non-blocking IPv4 listening socket, accepts connections in bounded rounds whenever a
 * QSocketNotifier reports it readable, and passes each new descriptor with its dotted peer address
 * to the Accepted callback, which then owns the descriptor. When descriptors or kernel memory run
 * out, the notifier is disabled and the single-shot resume_ timer re-enables it and retries after
 * ResumeAfterMs. outOfFilesNoted_ keeps each spell to one log line and one "accepting again" line.
 * listen() first closes any earlier socket, and close() stops the timer.
 */
#include "service/WebSocketListener.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

WebSocketListener::WebSocketListener(Accepted accepted, QObject* parent)
    : QObject(parent), accepted_(std::move(accepted))
{
    resume_.setSingleShot(true);
    resume_.setInterval(ResumeAfterMs);
    // After close() notifier_ is null, so a timeout that was already queued does nothing.
    connect(&resume_, &QTimer::timeout, this, [this] {
        if (!notifier_)
            return;
        paused_ = false;
        notifier_->setEnabled(true);
        // Drains the backlog at once rather than waiting for the notifier to fire again.
        acceptPending();
    });
}

WebSocketListener::~WebSocketListener()
{
    close();
}

void WebSocketListener::listen(quint16 port)
{
    // Listening again replaces the previous socket and port.
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PellixError(QStringLiteral("WebSocketServer : no socket for port %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno))));
    // SO_REUSEADDR lets a restart bind the port while old connections still linger in TIME_WAIT;
    // its result is not checked.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, Backlog) != 0) {
        const int error = errno;
        ::close(fd);
        throw PellixError(QStringLiteral("WebSocketServer : cannot listen on port %1: %2")
                              .arg(port).arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    // A reply follows the ping sent after its request in a separate
    // segment; with Nagle on it waits for the client's delayed ACK of the
    // ping (about 40 ms). Accepted connections inherit the option.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        DebugLog(0, QStringLiteral("WebSocketServer : low delay not set on port %1").arg(port));
    // With port 0 the kernel picks the port; getsockname reads it back for port().
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    descriptor_ = fd;
    port_ = ntohs(address.sin_port);
    notifier_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

void WebSocketListener::close()
{
    resume_.stop();
    delete notifier_;
    notifier_ = nullptr;
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    port_ = 0;
    // A pause ends with the socket; the timer that would have ended it was stopped above.
    paused_ = false;
}

void WebSocketListener::acceptPending()
{
    // A bounded round: the event loop serves the other channels in between.
    for (int round = 0; round < 64 && descriptor_ >= 0; ++round) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // These fail for one connection only; the loop moves on to the next, and each still
            // counts against the round.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            // Running out of files or memory pauses accepting, and the connections wait in the
            // backlog.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Level-triggered: left on, the notifier would fire again at
                // once for as long as the backlog holds a connection.
                notifier_->setEnabled(false);
                paused_ = true;
                resume_.start();
                if (!outOfFilesNoted_)
                    DebugLog(0, QStringLiteral("WebSocketServer : %1, accepting paused for %2 ms at a time until "
                                               "descriptors are free again")
                                    .arg(QString::fromLocal8Bit(std::strerror(error))).arg(ResumeAfterMs));
                outOfFilesNoted_ = true;
            } else if (error != EAGAIN && error != EWOULDBLOCK) {
                DebugLog(0, QStringLiteral("WebSocketServer : accept failed: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
            }
            return;
        }
        // The first successful accept after a pause logs once and clears the flag.
        if (outOfFilesNoted_) {
            DebugLog(0, QStringLiteral("WebSocketServer : accepting again"));
            outOfFilesNoted_ = false;
        }
        // ntohl gives QHostAddress the address in host order; from here on the callback either
        // keeps or closes the descriptor.
        accepted_(fd, QHostAddress(ntohl(peer.sin_addr.s_addr)).toString());
    }
}
