/*
 * Builds the TLS configuration for update requests. It requires TLS 1.2 or later and peer
 * verification, and trusts the system CA store plus every *.pem file in trustFolder, read in name
 * order.
 */
#include "update/TlsTrust.h"

#include <QDir>
#include <QSslCertificate>

QSslConfiguration UpdateTlsConfiguration(const QString& trustFolder)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
    if (!trustFolder.isEmpty()) {
        const QDir folder(trustFolder);
        // Only regular files matching *.pem are read; a file holding several certificates adds all
        // of them.
        for (const QString& name : folder.entryList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name))
            trusted += QSslCertificate::fromPath(folder.filePath(name), QSsl::Pem);
    }
    // Setting the list explicitly also stops on-demand loading from replacing it.
    config.setCaCertificates(trusted);
    return config;
}
