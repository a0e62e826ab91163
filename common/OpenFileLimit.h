#pragma once

#include <QString>

// Raises the soft limit of open files to the hard limit. A session's soft
// limit (1024 under systemd) is far below what the WebSocket channel,
// List.ini and the log may need together, and running out makes the
// server fail in ways nobody sees. Returns the line to log: what the limit
// was and is, or why it stayed.
QString RaiseOpenFileLimit();
