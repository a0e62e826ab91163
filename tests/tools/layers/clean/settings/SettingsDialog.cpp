#include "settings/SettingsDialog.h"
#include "history/HistorySettings.h"
