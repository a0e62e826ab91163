#include "app/ClientServiceStatus.h"
#include "common/SafeFile.h"

#include <QFileInfo>

SecurityStatus ClientServiceStatus::security() const
{
    const SecuritySettings& settings = service_.securitySettings();
    SecurityStatus status;
    status.word = SecurityModeWord(settings);
    status.stillOpen = SecurityStillOpen(settings);
    if (FileReadableByOthers(listPath_)) {
        const QString name = QFileInfo(listPath_).fileName();
        status.warnings << QStringLiteral("%1 권한 경고").arg(name);
        status.warningDetails << QStringLiteral("%1: 이 컴퓨터의 다른 사용자도 읽을 수 있습니다 (chmod 600 %1)").arg(name);
    }
    return status;
}
