/*
 * Waits a number of milliseconds by looping on event processing and 1 ms sleeps until the wrapping
 * tick count says the time has passed; the one-argument form uses the system clock.
 */
#include "common/Delay.h"
#include "common/Clock.h"

#include <QCoreApplication>
#include <QThread>

void Delay(uint32_t ms, const Clock& clock)
{
    const uint32_t start = clock.tickCount();
    do {
        // With no QCoreApplication object there are no events to process, and the loop only
        // sleeps.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        QThread::msleep(1);
    } while (TickElapsed(start, clock.tickCount()) < ms);
}

void Delay(uint32_t ms)
{
    Delay(ms, SystemClock::instance());
}
