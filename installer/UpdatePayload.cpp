/*
 * Loads the embedded update installer from the Qt resource ":/UPDATE", and throws PellixError when
 * that resource is absent or empty.
 */
#include "installer/UpdatePayload.h"

#include "common/PellixError.h"

#include <QFile>

QByteArray UpdateInstallerResource()
{
    QFile resource(QStringLiteral(":/UPDATE"));
    if (!resource.open(QIODevice::ReadOnly))
        throw PellixError(QStringLiteral("The resource UPDATE is missing"));
    const QByteArray bytes = resource.readAll();
    if (bytes.isEmpty())
        throw PellixError(QStringLiteral("The resource UPDATE is empty"));
    return bytes;
}
