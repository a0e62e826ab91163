#pragma once

#include "installer/ArchiveSignature.h"

#include <QByteArray>
#include <QString>

// Detached Ed25519 signatures for test archives: by the development key the
// default build trusts, or by a key of its own no build trusts.
QByteArray SignWithDevelopmentKey(const QByteArray& data);
QByteArray SignWithOtherKey(const QByteArray& data);

using Signer = QByteArray (*)(const QByteArray&);

// The release statement of `archive` (see installer/ReleaseStatement.h).
QByteArray ReleaseStatementOf(const QByteArray& archive, const QString& version, quint64 release,
                              const QString& site = QStringLiteral("kupa"));

// Writes `archive` at archivePath with its statement and signature beside it.
void WriteSignedRelease(const QString& archivePath, const QByteArray& archive, const QString& version,
                        quint64 release, Signer sign = SignWithDevelopmentKey,
                        const QString& site = QStringLiteral("kupa"));

// Tests that need an archive the build accepts skip unless the build trusts
// the development key (a room's build trusts its publisher's key instead).
#define SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY()                                      \
    do {                                                                                \
        if (!UpdateKeyIsDevelopmentKey())                                               \
            GTEST_SKIP() << "this build trusts another update key (PELLIX_UPDATE_PUBLIC_KEY)"; \
    } while (false)
