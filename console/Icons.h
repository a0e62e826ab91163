#pragma once

#include <QIcon>

// The program's own small icons, drawn at run time.
namespace Icons {
QIcon tray();
QIcon diablo();
QIcon diabloExpansion();
QIcon warcraft();
}
