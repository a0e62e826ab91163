#pragma once

#include "update/UpdateCycle.h"

class QWidget;

// The update notice as a real box: non-modal, one OK button, owned by
// `owner`, closing itself after `timeoutMs`. `closed` runs once when it has
// closed, whichever way.
UpdateNotice MakeUpdateNoticeBox(QWidget* owner, int timeoutMs = 3000);
