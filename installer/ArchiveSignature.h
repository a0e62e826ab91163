#pragma once

#include <QByteArray>
#include <QString>

// An update archive travels with its release statement and the statement's
// detached Ed25519 signature: 64 bytes in "<archive>.sig" beside it. Only an
// archive whose statement is signed with the private half of the key built
// into this executable, and whose bytes match the statement, is installed.
inline constexpr char SignatureSuffix[] = ".sig";
inline constexpr int SignatureSize = 64;

// Throws PellixError with the reason unless `signature` is a valid Ed25519
// signature of `data` by the PEM public key `publicKeyPem`.
void VerifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem);

// The same against the key built into this executable.
void VerifyArchiveSignature(const QByteArray& archive, const QByteArray& signature);

struct ReleaseStatement;

// Reads and verifies the release statement beside `archivePath` (see
// ReleaseStatement.h), then the archive once, at most the statement's size,
// and checks its size and SHA-256 against it. Returns the archive's bytes,
// the ones that were checked. Throws PellixError with the reason.
QByteArray ReadSignedArchive(const QString& archivePath, ReleaseStatement& statement);

// True when the built-in key is the development key checked in with the
// sources (anyone can sign with it).
bool UpdateKeyIsDevelopmentKey();
