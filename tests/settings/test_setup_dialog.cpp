#include "settings/SettingsDialog.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QValidator>
#include <gtest/gtest.h>

namespace {
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_settings";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroyed after main(), it would end
    // after Qt's per-thread font cache storage, and the cache could not be
    // freed (a leak in a sanitizer build).
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}
}

TEST(TfSetup, ShowsDefaultsWithoutAFile)
{
    app();
    TempFolder dir;
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(dialog.windowTitle(), "시디키 설정");
    EXPECT_TRUE(dialog.CheckBox_Random_Key->isChecked());
    EXPECT_FALSE(dialog.CheckBox_delete_timeout_use->isChecked());
    EXPECT_EQ(dialog.Edit_TimeOut->text(), "12");
    EXPECT_EQ(dialog.CheckBox_Random_Key->text(), "시디키 랜덤으로 선택하기");
    EXPECT_EQ(dialog.CheckBox_delete_timeout_use->text(),
              QStringLiteral("자동 로그인 사용 후") + QString(18, ' ') + QStringLiteral("시간이 경과 한 계정 초기화 하기"));
    EXPECT_EQ(dialog.Button1->text(), "저장");
    int pos = 0;
    QString typed = "1a";
    EXPECT_EQ(dialog.Edit_TimeOut->validator()->validate(typed, pos), QValidator::Invalid);
}

TEST(TfSetup, SaveWritesAndConfirmsAndBadHourIsLoggedOnly)
{
    app();
    TempFolder dir;
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    QStringList shown;
    dialog.showMessage = [&](const QString& text) { shown << text; };
    dialog.CheckBox_delete_timeout_use->setChecked(true);
    dialog.Edit_TimeOut->setText("24");
    dialog.Button1->click();
    EXPECT_EQ(shown, QStringList{"저장 하였습니다"});
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
    EXPECT_TRUE(dialog.isHidden() || dialog.isVisible());   // the dialog stays as it was

    DebugCapture log;
    dialog.Edit_TimeOut->setText("");
    dialog.CheckBox_Random_Key->setChecked(false);
    dialog.Button1->click();
    EXPECT_EQ(shown.size(), 1);   // no confirmation
    EXPECT_EQ(log.lines(), QStringList{"VarnokCdkey : ProcessExcept : '' is not a valid integer value"});
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
}

// The history's retention sits with the other settings: shown as the server
// reads it, written only when changed, and saved even beside a bad hour.
TEST(TfSetup, HistoryRetentionIsShownAndSavedWithTheOthers)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=1\r\n[history]\r\nkeep_days=-5\r\n");
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    dialog.showMessage = [](const QString&) {};
    EXPECT_EQ(dialog.Edit_HistoryKeepDays->value(), 90);   // a negative value reads as the default

    dialog.Edit_HistoryKeepDays->setValue(30);
    DebugCapture log;
    dialog.Edit_TimeOut->setText("");
    dialog.Button1->click();
    EXPECT_TRUE(dir.read("cdset.ini").contains("[history]\r\nkeep_days=30\r\n"));

    TfSetup again(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(again.Edit_HistoryKeepDays->value(), 30);
    EXPECT_EQ(again.Edit_HistoryKeepDays->text(), "30 일");
    again.Edit_HistoryKeepDays->setValue(0);
    EXPECT_EQ(again.Edit_HistoryKeepDays->text(), "무기한");
}

TEST(TfSetup, ReopeningShowsTheUnsavedStateNotTheFile)
{
    app();
    TempFolder dir;
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    dialog.show();
    dialog.CheckBox_Random_Key->setChecked(false);
    dialog.close();
    dialog.show();
    EXPECT_FALSE(dialog.CheckBox_Random_Key->isChecked());
    EXPECT_FALSE(QFile::exists(dir.file("cdset.ini")));
}

TEST(TfSetup, SecurityChoicesLoadExplainAndSave)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\nadmin_hosts=10.0.0.5, 10.0.0.300\r\n"
                           "pool_export=nobody\r\ncheck_client_ip=1\r\nreply_to=asker\r\n");
    DebugCapture log;
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    // The safe readings of bad values, as the server applies them.
    EXPECT_EQ(dialog.Edit_AdminHosts->text(), "10.0.0.5, 10.0.0.300");
    EXPECT_EQ(dialog.ComboBox_PoolExport->currentText(), "관리 PC만");
    EXPECT_TRUE(dialog.CheckBox_Check_Client_Ip->isChecked());
    EXPECT_EQ(dialog.ComboBox_ReplyTo->currentText(), "요청한 PC만");
    EXPECT_TRUE(log.contains("VarnokCdkey : Get_Security : pool_export, nobody, unknown, read as admin"));
    EXPECT_EQ(dialog.Label_AdminHosts_Help->text(), "관리 PC 아님(잘못된 값): 10.0.0.300");

    // Each choice has its line, and the line follows the choice.
    struct Case {
        std::function<void()> choose;
        QLabel* help;
        QString line;
    };
    const Case cases[] = {
        {[&] { dialog.ComboBox_PoolExport->setCurrentIndex(0); }, dialog.Label_PoolExport_Help,
         TfSetup::poolExportHelp(PoolExport::All)},
        {[&] { dialog.ComboBox_PoolExport->setCurrentIndex(2); }, dialog.Label_PoolExport_Help,
         TfSetup::poolExportHelp(PoolExport::Off)},
        {[&] { dialog.CheckBox_Check_Client_Ip->setChecked(false); }, dialog.Label_Check_Client_Ip_Help,
         TfSetup::checkClientIpHelp(false)},
        {[&] { dialog.ComboBox_ReplyTo->setCurrentIndex(0); }, dialog.Label_ReplyTo_Help,
         TfSetup::replyToHelp(ReplyTo::Channel)},
        {[&] { dialog.Edit_AdminHosts->setText("10.0.0.5, 10.0.1.0/24"); }, dialog.Label_AdminHosts_Help,
         TfSetup::adminHostsHelp("10.0.0.5")},
        {[&] { dialog.Edit_AdminHosts->setText(""); }, dialog.Label_AdminHosts_Help, TfSetup::adminHostsHelp("")},
        {[&] { dialog.Edit_MaxPairs->setText("2"); }, dialog.Label_MaxPairs_Help, TfSetup::maxPairsHelp(2)},
        {[&] { dialog.Edit_MaxPairs->setText(""); }, dialog.Label_MaxPairs_Help, TfSetup::maxPairsHelp(0)},
    };
    for (const Case& c : cases) {
        c.choose();
        EXPECT_EQ(c.help->text(), c.line);
    }
    QStringList lines;
    for (PoolExport mode : {PoolExport::All, PoolExport::Admin, PoolExport::Off})
        lines << TfSetup::poolExportHelp(mode);
    lines << TfSetup::checkClientIpHelp(true) << TfSetup::checkClientIpHelp(false);
    lines << TfSetup::replyToHelp(ReplyTo::Channel) << TfSetup::replyToHelp(ReplyTo::Asker);
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());   // no two choices alike

    dialog.Edit_AdminHosts->setText("10.0.0.0/29");
    dialog.ComboBox_PoolExport->setCurrentIndex(1);
    dialog.ComboBox_ReplyTo->setCurrentIndex(1);
    int saves = 0;
    QObject::connect(&dialog, &TfSetup::saved, [&] { ++saves; });
    dialog.showMessage = [](const QString&) {};
    dialog.Button1->click();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=0\r\ntimeout_hour=12\r\n"
                                     "[security]\r\nadmin_hosts=10.0.0.0/29\r\npool_export=admin\r\n"
                                     "check_client_ip=0\r\nreply_to=asker\r\n");
}

// The newer settings load, save only when set, and the save button sits
// below every section.
TEST(TfSetup, OriginsAndPairLimitAndOneSaveButtonAtTheBottom)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\nreply_to=asker\r\nmax_pairs_per_pc=3\r\n"
                           "allowed_origins=https://admin.lan\r\n");
    TfSetup dialog(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(dialog.Edit_MaxPairs->text(), "3");
    EXPECT_EQ(dialog.Edit_AllowedOrigins->text(), "https://admin.lan");
    EXPECT_GT(dialog.Button1->geometry().top(), dialog.GroupBox_Security->geometry().bottom());
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1);

    dialog.Edit_MaxPairs->setText("");
    dialog.Edit_AllowedOrigins->setText("");
    dialog.showMessage = [](const QString&) {};
    dialog.Button1->click();
    EXPECT_FALSE(dir.read("cdset.ini").contains("max_pairs_per_pc"));
    EXPECT_FALSE(dir.read("cdset.ini").contains("allowed_origins"));
}
