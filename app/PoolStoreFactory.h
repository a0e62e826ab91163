#pragma once

class Clock;
class PoolStore;
class QObject;
struct ProcessState;

// The pool store the room's settings choose, made once at start: the
// List.ini beside the executable unless cdset.ini names another store.
PoolStore* MakePoolStore(const ProcessState& state, const Clock& clock, QObject* parent);
