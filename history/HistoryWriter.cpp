/*
 * Runs a HistoryAppender on its own low-priority thread so callers do not wait for disk writes.
 * Each public write becomes a queued call on the Worker, which converts events to records, appends
 * them, and emits appended with a day on success or logs and drops them on failure. An hourly
 * timer on that thread applies retention without appends, and flush waits until calls queued
 * before it have run.
 */
#include "history/HistoryWriter.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "history/HistoryAppender.h"
#include "history/HistorySettings.h"
#include "pool/PoolStore.h"

#include <QTimer>

class HistoryWriter::Worker : public QObject {
public:
    Worker(HistoryWriter& owner, QString folder, QString cdsetPath, const Clock& clock)
        : owner_(owner), clock_(clock),
          appender_(std::move(folder), clock, [cdsetPath] { return HistoryKeepDays(cdsetPath); })
    {
        appender_.setMaxBytes([cdsetPath] { return HistoryMaxBytes(cdsetPath); });
    }

    void start()
    {
        // Retention runs once at start, before any append.
        retain();
        // A quiet server still drops old days.
        auto* daily = new QTimer(this);
        // Hourly, so a day change is caught within an hour even when nothing is written.
        daily->setInterval(3600 * 1000);
        connect(daily, &QTimer::timeout, this, &Worker::retain);
        daily->start();
    }

    void append(const LeaseEvents& events)
    {
        std::vector<HistoryRecord> records;
        records.reserve(size_t(events.size()));
        for (const LeaseEvent& event : events)
            records.push_back(RecordOf(event));
        append(std::move(records));
    }

    void append(std::vector<HistoryRecord> records)
    {
        if (records.empty())
            return;
        // The day reported is that of the last record, or the clock's day when its time is unset.
        const QDate day = (records.back().time.isValid() ? records.back().time : clock_.localNow()).date();
        const size_t count = records.size();
        try {
            appender_.append(std::move(records));
            emit owner_.appended(day);
        } catch (const std::exception& error) {
            // Failed records are not retried; only their count reaches the log.
            DebugLog(0, QStringLiteral("History : %1, %2 events not recorded").arg(ErrorMessage(error)).arg(count));
        }
    }

private:
    void retain()
    {
        try {
            appender_.removeExpired();
        } catch (const std::exception& error) {
            DebugLog(0, QStringLiteral("History : ") + ErrorMessage(error));
        }
    }

    HistoryWriter& owner_;
    const Clock& clock_;
    HistoryAppender appender_;
};

HistoryWriter::HistoryWriter(QString folder, QString cdsetPath, const Clock& clock, QObject* parent)
    : QObject(parent), folder_(folder)
{
    // Registration lets LeaseEvents travel through the queued connection made in follow.
    qRegisterMetaType<LeaseEvents>();
    worker_ = new Worker(*this, std::move(folder), std::move(cdsetPath), clock);
    worker_->moveToThread(&thread_);
    // The Worker is deleted on its own thread once that thread's loop ends.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("history"));
    thread_.start(QThread::LowPriority);
    // Queued so start runs on the history thread, and the timer it makes belongs to that thread.
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->start(); }, Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter()
{
    // Flushing first lets queued appends reach disk before quit ends the loop.
    flush();
    thread_.quit();
    thread_.wait();
}

void HistoryWriter::follow(PoolStore& store)
{
    Worker* worker = worker_;
    // With the worker as context, each signal runs on the history thread, in the order the store
    // emitted them.
    connect(&store, &PoolStore::leaseEvents, worker_,
            [worker](const LeaseEvents& events) { worker->append(events); }, Qt::QueuedConnection);
}

void HistoryWriter::write(const LeaseEvents& events)
{
    QMetaObject::invokeMethod(worker_, [w = worker_, events] { w->append(events); }, Qt::QueuedConnection);
}

void HistoryWriter::write(std::vector<HistoryRecord> records)
{
    QMetaObject::invokeMethod(worker_, [w = worker_, records = std::move(records)]() mutable { w->append(std::move(records)); },
                              Qt::QueuedConnection);
}

void HistoryWriter::flush()
{
    // An empty blocking call returns once everything posted before it has run; called from the
    // history thread itself it would wait on itself.
    if (thread_.isRunning())
        QMetaObject::invokeMethod(worker_, [] {}, Qt::BlockingQueuedConnection);
}
