#pragma once

#include "common/ProcessExcept.h"
#include "pool/KeyPool.h"
#include "pool/PoolFile.h"

#include <exception>

// One operator edit: one load of List.ini, the change, one commit. When the
// file refuses the write the error is logged like any handler error and the
// view is filled again from the file, so it never shows a change that was
// not saved. Returns true when the change is on disk.
template <class Edit, class Reload>
bool RunEdit(KeyPool& pool, Edit&& edit, Reload&& reloadAfterFailure)
{
    try {
        PoolFile file = pool.open();
        edit(file);
        pool.commit(file);
        return true;
    } catch (const std::exception& error) {
        ProcessExcept(error);
    }
    Guarded(reloadAfterFailure);
    return false;
}
