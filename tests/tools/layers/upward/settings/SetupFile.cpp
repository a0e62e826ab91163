#include "settings/SetupFile.h"
#include "common/IniFile.h"
#include "history/HistorySettings.h"
