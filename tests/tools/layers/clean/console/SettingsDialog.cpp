#include "console/SettingsDialog.h"
#include "history/HistorySettings.h"
