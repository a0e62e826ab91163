#pragma once

#include <QFlags>
#include <QMetaType>

// Which of the pool's lists a durable change touched: the console decides
// from it which view to reload, and when.
enum class PoolList { Keys = 0x1, Accounts = 0x2 };
Q_DECLARE_FLAGS(PoolLists, PoolList)
Q_DECLARE_OPERATORS_FOR_FLAGS(PoolLists)
Q_DECLARE_METATYPE(PoolLists)
