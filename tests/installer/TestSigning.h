#pragma once

#include <QByteArray>

// Detached Ed25519 signatures for test archives: by the development key the
// default build trusts, or by a key of its own no build trusts.
QByteArray SignWithDevelopmentKey(const QByteArray& data);
QByteArray SignWithOtherKey(const QByteArray& data);
