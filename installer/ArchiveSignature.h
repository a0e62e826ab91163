#pragma once

#include <QByteArray>
#include <QString>

// An update archive travels with a detached Ed25519 signature of its bytes:
// 64 bytes in "<archive>.sig" beside it. Only an archive signed with the
// private half of the key built into this executable is installed.
inline constexpr char SignatureSuffix[] = ".sig";
inline constexpr int SignatureSize = 64;

// Throws PellixError with the reason unless `signature` is a valid Ed25519
// signature of `data` by the PEM public key `publicKeyPem`.
void VerifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem);

// The same against the key built into this executable.
void VerifyArchiveSignature(const QByteArray& archive, const QByteArray& signature);

// Reads `archivePath` and `archivePath + ".sig"` (each read once) and checks
// the signature; returns the archive's bytes, the ones that were checked.
// Throws PellixError with the reason.
QByteArray ReadSignedArchive(const QString& archivePath, qint64 maxBytes = 1024ll << 20);

// True when the built-in key is the development key checked in with the
// sources (anyone can sign with it).
bool UpdateKeyIsDevelopmentKey();
