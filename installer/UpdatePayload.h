#pragma once

#include <QByteArray>

// The update installer the server carries inside itself as the resource
// "UPDATE". Throws PellixError when the executable carries none.
QByteArray UpdateInstallerResource();
