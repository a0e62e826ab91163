// The status line's security word, as the real client service reads the
// room's settings (no port is opened), and the warning about List.ini.
#include "app/ClientServiceStatus.h"
#include "console/StatusLine.h"
#include "service/ClientService.h"
#include "tests/console/ConsoleHarness.h"

#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

TEST(StatusLineSecurity, WordTooltipAndListFileWarning)
{
    ConsoleHarness h;
    h.writeList("[Diablo2]\n");
    // The same service and status serve every case; each case rewrites cdset.ini and the List.ini
    // mode, then serviceStatusChanged makes the console show the result.
    ClientService service(*h.store, h.clock, h.dir.file("cdset.ini"), {});
    ClientServiceStatus status(service);
    h.console->setServiceStatus(status);
    QLabel* word = h.ui.securityStatus;

    struct Case {
        const char* cdset;
        QFile::Permissions listMode;
        const char* text;
        QStringList tooltipHas;
        QStringList tooltipHasNot;
    };
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // An empty cdset.ini gives open, with the three defaults named in the tooltip. secured appears
    // with pool_export set to admin or off, check_client_ip=1 and reply_to=asker, while leaving
    // reply_to out, as in the third case, keeps it open. A group or other read bit on List.ini
    // adds the warning whether the word is open or secured.
    const Case cases[] = {
        {"", ownerOnly, "보안: open", {"pool_export=all", "check_client_ip=0", "reply_to=channel"}, {}},
        {"[security]\r\npool_export=admin\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", ownerOnly, "보안: secured",
         {"아직 열려 있는 것:"}, {"pool_export", "check_client_ip", "reply_to", "List.ini"}},
        {"[security]\r\npool_export=off\r\ncheck_client_ip=1\r\n", ownerOnly, "보안: open", {"reply_to=channel"},
         {"pool_export", "check_client_ip"}},
        {"[security]\r\npool_export=off\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", ownerOnly | QFile::ReadOther,
         "보안: secured · List.ini 권한 경고", {"List.ini: 이 컴퓨터의 다른 사용자도 읽을 수 있습니다 (chmod 600 List.ini)"},
         {"reply_to"}},
        {"", ownerOnly | QFile::ReadGroup, "보안: open · List.ini 권한 경고", {"chmod 600 List.ini", "pool_export=all"}, {}},
    };
    for (const Case& c : cases) {
        h.dir.write("cdset.ini", c.cdset);
        // The warning depends on this mode, so the test stops if it can't be set.
        ASSERT_TRUE(QFile::setPermissions(h.listPath(), c.listMode));
        h.console->serviceStatusChanged();
        EXPECT_EQ(word->text(), QString::fromUtf8(c.text)) << c.cdset;
        for (const QString& part : c.tooltipHas)
            EXPECT_TRUE(word->toolTip().contains(part)) << c.cdset << " lacks " << part.toStdString();
        for (const QString& part : c.tooltipHasNot)
            EXPECT_FALSE(word->toolTip().contains(part)) << c.cdset << " has " << part.toStdString();
    }
}

TEST(StatusLineSecurity, NothingShownWithoutAService)
{
    // Without setServiceStatus both the word and its tooltip stay empty.
    ConsoleHarness h;
    EXPECT_EQ(h.ui.securityStatus->text(), "");
    EXPECT_EQ(h.ui.securityStatus->toolTip(), "");
}
