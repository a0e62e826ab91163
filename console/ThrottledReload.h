#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Runs a view's reload after the pool changed: on the next turn of the event
// loop when the last reload lies `spacing` or more back, else once that much
// time has passed. Changes meanwhile share the one reload. A burst of
// requests then repaints a list a few times a second instead of after every
// lease, and the drain's next record does not wait behind a repaint.
class ThrottledReload : public QObject {
public:
    ThrottledReload(std::function<void()> reload, std::chrono::milliseconds spacing, QObject* parent = nullptr);

    void request();
    bool pending() const { return timer_.isActive(); }

private:
    void run();

    std::function<void()> reload_;
    std::chrono::milliseconds spacing_;
    QTimer timer_;
    QElapsedTimer sinceLast_;
};
