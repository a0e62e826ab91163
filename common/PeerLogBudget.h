#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <mutex>

// How many lines of one PC pellix.log takes, so that one PC cannot rotate
// the other PCs' record away (the file keeps 5 × 1 MiB). Each peer has a
// bucket of BurstLines lines that refills by one line every RefillMs: a
// launcher's start and a PC's "alive" every few seconds never empty it.
// A peer that empties it is left out of the file until it has been quiet
// for QuietMs (every further line restarts that), with one line when that
// starts and one with the count when it ends; then it has what the bucket
// refilled meanwhile. So in the long run a peer gets at most one line a
// second and two notes per burst, however it floods. stderr (and the
// tests' sinks) still get every line: only the file is rationed.
//
// Safe from several threads (the intake's and the drain's).
class PeerLogBudget {
public:
    static constexpr int BurstLines = 120;
    static constexpr uint32_t RefillMs = 1000;
    static constexpr uint32_t QuietMs = 10000;
    // Peers tracked at once; past it the newcomers share one bucket.
    static constexpr int MaxPeers = 4096;

    struct Verdict {
        bool toFile = true;
        QString note;   // a line to write first (a burst starts or ended), else empty
    };

    Verdict admit(const QString& peer, uint32_t nowMs);

    // The process's budget, used by the debug log for the lines written
    // while a PeerLogScope is open on the thread.
    static PeerLogBudget& instance();

private:
    struct Bucket {
        uint32_t lastMs = 0;    // last refill, or last line while left out
        int64_t milliLines = 0; // lines × RefillMs, so refills need no fractions
        bool leftOut = false;
        int64_t omitted = 0;
    };

    std::mutex mutex_;
    QHash<QString, Bucket> buckets_;
};

// While one lives, this thread's debug lines are the named peer's (its
// requests' intake, drain and dispatcher lines) and draw on its budget.
// enter() names the peer once it is known; scopes nest, the inner wins.
class PeerLogScope {
public:
    PeerLogScope() = default;
    explicit PeerLogScope(const QString& peer) { enter(peer); }
    ~PeerLogScope();
    PeerLogScope(const PeerLogScope&) = delete;
    PeerLogScope& operator=(const PeerLogScope&) = delete;

    void enter(const QString& peer);

    // The peer of this thread's innermost scope; nullptr outside any.
    static const QString* current();

private:
    QString peer_;
    const QString* outer_ = nullptr;
    bool entered_ = false;
};
