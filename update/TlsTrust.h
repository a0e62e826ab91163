#pragma once

#include <QSslConfiguration>
#include <QString>

// TLS settings of every https request of the update code: TLS 1.2 or newer,
// the server's certificate verified against the system's CA store plus each
// PEM certificate found in `trustFolder` (empty: the system's store only).
QSslConfiguration UpdateTlsConfiguration(const QString& trustFolder);
