#include "pool/Store.h"

#include "common/IniFile.h"
#include "settings/SetupFile.h"
#include <QString>
#include "Generated.h"
