#pragma once

#include "update/GameCatalogue.h"
#include "update/UpdateCycle.h"
#include "update/UpdateHooks.h"

#include <QObject>
#include <functional>

// The listing, download-thread, hand-off and catalogue operations wired for
// the update cycle of the running server. Page fetches live under `context`
// (the window); `setLists` replaces the window's two game lists.
UpdateHooks MakeUpdateHooks(const UpdateCycleConfig& config, QObject* context,
                            std::function<void(const CatalogueLists&)> setLists);
