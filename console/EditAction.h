#pragma once

#include "common/ProcessExcept.h"

#include <exception>

// One operator edit through the pool store: the store makes it one
// transaction. When the store refuses it (a read-only List.ini, an
// unreachable database) the error is logged like any handler error and the
// view is filled again from the store, so it never shows a change that was
// not saved. Returns true when the change is durable.
template <class Edit, class Reload>
bool RunEdit(Edit&& edit, Reload&& reloadAfterFailure)
{
    try {
        edit();
        return true;
    } catch (const std::exception& error) {
        ProcessExcept(error);
    }
    Guarded(reloadAfterFailure);
    return false;
}
