#pragma once

#include "history/HistoryRecord.h"
#include "pool/LeaseEvent.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <vector>

class Clock;
class PoolStore;
class HistoryAppender;

// Writes the lease history on a thread of its own, so the disk flush of a
// history line never holds up a reply or the next request: the pool store's
// events are posted to that thread and written there in the order they
// happened. Applies the retention setting at start and once a day.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    // `folder`: the history folder; `cdsetPath`: where the retention
    // setting lives.
    HistoryWriter(QString folder, QString cdsetPath, const Clock& clock, QObject* parent = nullptr);
    // Writes what is still queued, then ends the thread.
    ~HistoryWriter() override;

    const QString& folder() const { return folder_; }

    // Events of `store` are written from now on (a queued connection to the
    // writer's thread).
    void follow(PoolStore& store);

    // Queues events for writing; returns at once. Any thread.
    void write(const LeaseEvents& events);
    // The same for records made elsewhere (refused queries).
    void write(std::vector<HistoryRecord> records);

    // Returns when everything queued before the call is on disk.
    void flush();

signals:
    // Lines of `day` are on disk (emitted on the writer's thread; a queued
    // connection delivers it to a widget).
    void appended(QDate day);

private:
    class Worker;
    QString folder_;
    QThread thread_;
    Worker* worker_ = nullptr;   // lives on thread_
};
