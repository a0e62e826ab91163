#pragma once

#include "web/ConsoleSnapshot.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// The counters /metrics shows that only exist while the server runs:
// queries turned away by pool and reason, and how long a key or account
// query took from its arrival to its reply. Main thread only.
class ServiceMetrics {
public:
    // Upper bounds of the latency histogram, in milliseconds.
    static constexpr std::array<int, 10> BucketsMs{1, 2, 5, 10, 25, 50, 100, 250, 500, 1000};
    // Pools named by clients are free text: past this many distinct pool
    // labels, refusals are counted under the pool "other".
    static constexpr int MaxPoolLabels = 64;

    void noteRefusal(const QString& pool, const QString& reason);
    void noteQuery(uint32_t elapsedMs);

    const QMap<QPair<QString, QString>, qint64>& refusals() const { return refusals_; }
    const std::array<qint64, BucketsMs.size()>& buckets() const { return buckets_; }   // not cumulative
    qint64 queries() const { return queries_; }
    qint64 latencySumMs() const { return sumMs_; }

private:
    QMap<QPair<QString, QString>, qint64> refusals_;   // (pool, reason) -> count
    std::array<qint64, BucketsMs.size()> buckets_{};
    qint64 queries_ = 0;
    qint64 sumMs_ = 0;
};

// The Prometheus text exposition (version 0.0.4) of the pools, the store
// and the counters.
QByteArray MetricsText(const std::vector<PoolFigure>& pools, const StatusFacts& facts, const ServiceMetrics& metrics);

// A label value as the format wants it: backslash, quote and line feed escaped.
QString MetricLabel(const QString& value);
