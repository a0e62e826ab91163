#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The web console's settings, section "web" of cdset.ini:
//   [web]
//   enabled=1
//   port=8780
//   address=127.0.0.1            ; optional: listen on this address only (default: all)
//   certificate=/path/cert.pem   ; both set: HTTPS, else HTTP
//   key=/path/key.pem
//   password=scrypt$...          ; written by Pellix --set-web-password
// Off unless enabled=1; a file saved with the section untouched stays as it was.
struct WebSettings {
    static constexpr quint16 DefaultPort = 8780;

    bool enabled = false;
    quint16 port = DefaultPort;
    QString address;       // empty: every address
    QString certificate;   // PEM files; relative paths are beside cdset.ini
    QString key;
    QByteArray passwordHash;

    bool usesTls() const { return !certificate.isEmpty() && !key.isEmpty(); }
};

inline const QString WebSection = QStringLiteral("web");

// Reads the section. A port that is not 1..65535 reads as the default, with
// a line in `complaints`.
WebSettings ReadWebSettings(const QString& cdsetPath, QStringList* complaints = nullptr);

// Stores the password's hash (crash-safe, keeping the rest of the file).
// Throws PellixError when the file cannot be written.
void SaveWebPasswordHash(const QString& cdsetPath, const QByteArray& hash);
