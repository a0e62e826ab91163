#pragma once

#include "installer/ArchiveSignature.h"

#include <QByteArray>

// Detached Ed25519 signatures for test archives: by the development key the
// default build trusts, or by a key of its own no build trusts.
QByteArray SignWithDevelopmentKey(const QByteArray& data);
QByteArray SignWithOtherKey(const QByteArray& data);

// Tests that need an archive the build accepts skip unless the build trusts
// the development key (a room's build trusts its publisher's key instead).
#define SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY()                                      \
    do {                                                                                \
        if (!UpdateKeyIsDevelopmentKey())                                               \
            GTEST_SKIP() << "this build trusts another update key (PELLIX_UPDATE_PUBLIC_KEY)"; \
    } while (false)
