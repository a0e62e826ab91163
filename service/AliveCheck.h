#pragma once

class Clock;
class IniFile;
class PoolStore;

// The body of checkAlive: every client in the alive store that has
// been silent for more than 30 s loses its CD keys and accounts and leaves
// the store; the others get a line with the seconds left. The silence is
// measured modulo 2^32, so a stamp taken just before the tick counter wraps
// still comes due 30 s later. An error (the pool file cannot be written)
// ends the check; the clients not yet looked at are looked at next time.
void CheckAliveClients(IniFile& aliveStore, PoolStore& pool, const Clock& clock);

inline constexpr int AliveCheckPeriodMs = 5000;
inline constexpr int AliveSilenceLimitMs = 30000;
