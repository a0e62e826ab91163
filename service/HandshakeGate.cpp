/*
 * Holds freshly accepted TCP descriptors in one edge-triggered epoll set, watched by a Qt socket
 * notifier, until each has delivered the blank line that ends its request head. Each arrival only
 * peeks at the bytes, so they stay in the socket for the reader that gets the descriptor through
 * the passed callback. A timer sweeps out connections older than the time limit, and running over
 * the size limit or seeing a hang-up ends a connection through the refused callback. Each waiting
 * entry remembers how far its bytes were searched, so a later arrival resumes near that point.
 */
#include "service/HandshakeGate.h"
#include "common/PellixError.h"

#include <QSocketNotifier>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Reads the TCP state without consuming data, so unread bytes cannot hide a close; a failed
// getsockopt counts as hung up too.
bool PeerHasHungUp(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE_WAIT
           || info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_LAST_ACK;
}

HandshakeGate::HandshakeGate(Passed passed, Refused refused, QObject* parent)
    : QObject(parent), passed_(std::move(passed)), refused_(std::move(refused))
{
    // Without an epoll set the gate cannot wait at all, so construction throws instead of leaving
    // a dead object.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        throw PellixError(QStringLiteral("WebSocketServer : no epoll set: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    notifier_ = new QSocketNotifier(qintptr(epoll_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    // Starts at one tenth of the default limit, 500 ms; admit recomputes it from the current
    // limit.
    sweep_.setInterval(TimeLimitMs / 10);
    connect(&sweep_, &QTimer::timeout, this, [this] { sweep(); });
}

HandshakeGate::~HandshakeGate()
{
    closeAll();   // the owner may be half gone: no callbacks
    delete notifier_;
    ::close(epoll_);
}

void HandshakeGate::admit(int descriptor, const QString& peer)
{
    epoll_event event{};
    // Edge-triggered, so unread bytes raise no new event until more arrive; EPOLLRDHUP also
    // reports a half-closed peer.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = descriptor;
    // A descriptor that cannot join the set could never be watched, so it is closed and refused as
    // HungUp.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        ::close(descriptor);
        refused_(peer, Refusal::HungUp);
        return;
    }
    waiting_.insert(descriptor, Waiting{peer, NowMs(), 0});
    // One tenth of the limit, never below 10 ms: a 5000 ms limit sweeps every 500 ms, a 50 ms
    // limit every 10 ms rather than 5.
    sweep_.setInterval(std::max(10, std::min(timeLimitMs_, TimeLimitMs) / 10));
    if (!sweep_.isActive())
        sweep_.start();
    // Whatever came with the accept has raised no edge for the set.
    look(descriptor, false);
}

void HandshakeGate::clear()
{
    // A copy of the keys, because drop erases entries from waiting_ during the loop.
    const QList<int> descriptors = waiting_.keys();
    for (int descriptor : descriptors)
        drop(descriptor, Refusal::HungUp);
    sweep_.stop();
}

void HandshakeGate::closeAll()
{
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it)
        ::close(it.key());
    waiting_.clear();
    sweep_.stop();
}

void HandshakeGate::onReadable()
{
    // The zero timeout never blocks; eight rounds of at most 64 events cap one activation at 512
    // events.
    epoll_event events[64];
    int ready = 0;
    // A bounded round: the event loop serves the other channels in between,
    // and a set still readable wakes us again.
    for (int round = 0; round < 8 && (ready = ::epoll_wait(epoll_, events, 64, 0)) > 0; ++round)
        for (int i = 0; i < ready; ++i)
            look(events[i].data.fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
}

void HandshakeGate::look(int descriptor, bool hungUp)
{
    const auto it = waiting_.find(descriptor);
    if (it == waiting_.end())
        return;
    int available = 0;
    // A failed FIONREAD counts as nothing available, so nothing is peeked.
    if (::ioctl(descriptor, FIONREAD, &available) != 0)
        available = 0;
    const int wanted = std::min(available, MaxHeadBytes);
    QByteArray head(wanted, Qt::Uninitialized);
    const ssize_t peeked = wanted > 0 ? ::recv(descriptor, head.data(), size_t(wanted), MSG_PEEK | MSG_DONTWAIT) : 0;
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        drop(descriptor, Refusal::HungUp);
        return;
    }
    head.truncate(std::max<qsizetype>(0, peeked));
    // Starts three bytes before the part already searched, so a terminator split across arrivals
    // is still found; scanned 100 searches from 97.
    const qsizetype end = head.indexOf("\r\n\r\n", std::max(0, it->scanned - 3));
    if (end >= 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr);
        const QString peer = it->peer;
        waiting_.erase(it);
        passed_(descriptor, peer);
        return;
    }
    // Reached only when the first 8192 bytes hold no terminator and at least that many wait.
    if (available >= MaxHeadBytes) {
        drop(descriptor, Refusal::TooLong);
        return;
    }
    if (hungUp) {
        drop(descriptor, Refusal::HungUp);
        return;
    }
    // The next look resumes from here.
    it->scanned = int(head.size());
}

void HandshakeGate::sweep()
{
    const qint64 now = NowMs();
    // Collected first, since drop erases from waiting_.
    QList<int> late;
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it)
        if (now - it->admittedMs >= timeLimitMs_)
            late << it.key();
    for (int descriptor : late)
        drop(descriptor, Refusal::TooSlow);
    // admit starts the timer again on the next connection.
    if (waiting_.isEmpty())
        sweep_.stop();
}

void HandshakeGate::drop(int descriptor, Refusal why)
{
    const auto it = waiting_.find(descriptor);
    if (it == waiting_.end())
        return;
    // Copied before erase destroys the entry.
    const QString peer = it->peer;
    waiting_.erase(it);
    ::close(descriptor);   // leaves the epoll set with it
    refused_(peer, why);
}

bool HandshakeGate::reapHungUp(const QString& peer)
{
    QList<int> ended;
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it)
        if (it->peer == peer && PeerHasHungUp(it.key()))
            ended << it.key();
    for (int descriptor : ended)
        drop(descriptor, Refusal::HungUp);
    return !ended.isEmpty();
}
