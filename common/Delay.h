#pragma once

#include <cstdint>

class Clock;

// Keeps the event loop serviced while waiting `ms` milliseconds (at least
// one pass of event processing and one 1 ms sleep). Measured with the
// wrapping tick counter, so a wait across the wrap still ends on time.
void Delay(uint32_t ms, const Clock& clock);
void Delay(uint32_t ms);
