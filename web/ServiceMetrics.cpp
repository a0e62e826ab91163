/*
 * Holds the counters that exist only while the process runs and renders them, with the pool
 * figures and status facts, as Prometheus text. noteRefusal caps the number of distinct pool
 * labels, and noteQuery fills a non-cumulative latency histogram. MetricsText turns the buckets
 * into cumulative counts and milliseconds into seconds only at output. Every free-text label value
 * passes through MetricLabel.
 */
#include "web/ServiceMetrics.h"

#include <QSet>

void ServiceMetrics::noteRefusal(const QString& pool, const QString& reason)
{
    QString label = pool;
    // Only a pair not yet counted can add a pool label. A pool already counted under another
    // reason keeps its own name. Once 64 distinct pools are present, a new pool's refusals go
    // under "other", and that label then counts as one more pool. The pool set is rebuilt from the
    // keys on each new pair.
    if (!refusals_.contains({pool, reason})) {
        QSet<QString> pools;
        for (auto it = refusals_.keyBegin(); it != refusals_.keyEnd(); ++it)
            pools.insert(it->first);
        if (!pools.contains(pool) && pools.size() >= MaxPoolLabels)
            label = QStringLiteral("other");
    }
    ++refusals_[{label, reason}];
}

void ServiceMetrics::noteQuery(uint32_t elapsedMs)
{
    ++queries_;
    sumMs_ += elapsedMs;
    // The first bucket whose bound is at least the elapsed time gets the query: 30 ms lands in the
    // 50 ms bucket (index 5). Over 1000 ms lands in no bucket and shows only in the count, the sum
    // and +Inf.
    for (size_t i = 0; i < BucketsMs.size(); ++i)
        if (elapsedMs <= uint32_t(BucketsMs[i])) {
            ++buckets_[i];
            return;
        }
}

QString MetricLabel(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

QByteArray MetricsText(const std::vector<PoolFigure>& pools, const StatusFacts& facts, const ServiceMetrics& metrics)
{
    QString t;
    const auto head = [&](const char* name, const char* type, const char* help) {
        // The three-string arg fills %1 with the name, %2 with the help text and %3 with the type.
        t += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    };
    const auto poolLine = [&](const char* name, const PoolFigure& p, qint64 value) {
        t += QStringLiteral("%1{pool=\"%2\"} %3\n").arg(QLatin1String(name), MetricLabel(p.pool)).arg(value);
    };
    // Size is the pool's total of free, in use and held back.
    head("pellix_pool_size", "gauge", "Entries of the pool (free, in use and held back).");
    for (const PoolFigure& p : pools)
        poolLine("pellix_pool_size", p, p.counts.total());
    head("pellix_pool_in_use", "gauge", "Entries of the pool leased now.");
    for (const PoolFigure& p : pools)
        poolLine("pellix_pool_in_use", p, p.counts.leased);
    head("pellix_pool_free", "gauge", "Entries of the pool free to lease now.");
    for (const PoolFigure& p : pools)
        poolLine("pellix_pool_free", p, p.counts.free);
    head("pellix_pool_held_back", "gauge", "Entries of the pool held back by the operator.");
    for (const PoolFigure& p : pools)
        poolLine("pellix_pool_held_back", p, p.counts.heldBack);

    head("pellix_refusals_total", "counter", "Key and account queries turned away since the server started.");
    // QMap iterates in key order, so refusal lines come sorted by pool, then reason.
    for (auto it = metrics.refusals().begin(); it != metrics.refusals().end(); ++it)
        t += QStringLiteral("pellix_refusals_total{pool=\"%1\",reason=\"%2\"} %3\n")
                 .arg(MetricLabel(it.key().first), MetricLabel(it.key().second))
                 .arg(it.value());

    head("pellix_lease_latency_seconds", "histogram", "Key and account queries from arrival to reply.");
    // Buckets are stored per range, but Prometheus wants counts at or below each bound. For
    // example, 3 queries at ≤1 ms and 2 at ≤2 ms print as le="0.001" 3 and le="0.002" 5.
    qint64 cumulative = 0;
    for (size_t i = 0; i < ServiceMetrics::BucketsMs.size(); ++i) {
        cumulative += metrics.buckets()[i];
        t += QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"%1\"} %2\n")
                 .arg(QString::number(ServiceMetrics::BucketsMs[i] / 1000.0))
                 .arg(cumulative);
    }
    // +Inf is every query, including those over the last bound.
    t += QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"+Inf\"} %1\n").arg(metrics.queries());
    t += QStringLiteral("pellix_lease_latency_seconds_sum %1\n").arg(QString::number(metrics.latencySumMs() / 1000.0));
    t += QStringLiteral("pellix_lease_latency_seconds_count %1\n").arg(metrics.queries());

    head("pellix_store_up", "gauge", "1 when the pool store can serve requests now.");
    // The value is 1 or 0 from storeAvailable, and the label tells whether the store is shared.
    t += QStringLiteral("pellix_store_up{shared=\"%1\"} %2\n")
             .arg(facts.storeShared ? QLatin1String("true") : QLatin1String("false"))
             .arg(facts.storeAvailable ? 1 : 0);
    head("pellix_websocket_clients", "gauge", "WebSocket clients connected now.");
    t += QStringLiteral("pellix_websocket_clients %1\n").arg(facts.webSocketClients);
    head("pellix_build_info", "gauge", "The running version.");
    // The value is always 1; the version travels in the label.
    t += QStringLiteral("pellix_build_info{version=\"%1\"} 1\n").arg(MetricLabel(facts.version));
    return t.toUtf8();
}
