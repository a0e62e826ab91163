#pragma once

#include <QHash>
#include <QString>
#include <cstdint>

// "One line per burst": an event of a kind (a refused address, a dropped
// source) is worth a line when the previous one of that kind lies more
// than the quiet gap back. Every event restarts the gap, so a steady flood
// gets one line at its start and another only after it paused. Kinds are
// forgotten once quiet, so forged names cannot grow it without bound.
// Not thread-safe: the caller's lock guards it.
class BurstNote {
public:
    static constexpr uint32_t DefaultQuietMs = 2000;
    static constexpr int MaxKinds = 4096;
    explicit BurstNote(uint32_t quietMs = DefaultQuietMs) : quietMs_(quietMs) {}

    // True when this event starts a burst of its kind. `nowMs` is a tick
    // count (wrapping modulo 2^32).
    bool startsBurst(const QString& kind, uint32_t nowMs);

private:
    uint32_t quietMs_;
    QHash<QString, uint32_t> lastMs_;
};
