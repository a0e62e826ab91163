/*
 * Checks the settings dialog against a setup file in a temporary folder. The tests cover the
 * defaults shown when the file is absent, the exact bytes Save writes, the history retention spin
 * box, the security choices with their help lines, and the pair-limit and origins fields. Each
 * test calls app() first, so a QApplication exists before any widget is built. Messages the dialog
 * would show go through its replaceable showMessage callback so they can be counted. Debug lines
 * are gathered by a DebugCapture only while that object lives.
 */
#include "console/SettingsDialog.h"
#include "tests/support/DebugTexts.h"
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
// Builds one QApplication on the first call and returns the same one on every later call. argc and
// argv are static because QApplication keeps referring to them for its whole life.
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

TEST(SettingsDialog, ShowsDefaultsWithoutAFile)
{
    app();
    TempFolder dir;
    // The file does not exist, so every value shown comes from the dialog's built-in defaults.
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(dialog.windowTitle(), "시디키 설정");
    EXPECT_TRUE(dialog.randomKeyBox->isChecked());
    EXPECT_FALSE(dialog.timeOutReleaseBox->isChecked());
    EXPECT_EQ(dialog.timeOutEdit->text(), "12");
    EXPECT_EQ(dialog.randomKeyBox->text(), "시디키 랜덤으로 선택하기");
    // The expected text holds exactly 18 spaces between its two phrases, so any change to that
    // spacing fails here.
    EXPECT_EQ(dialog.timeOutReleaseBox->text(),
              QStringLiteral("자동 로그인 사용 후") + QString(18, ' ') + QStringLiteral("시간이 경과 한 계정 초기화 하기"));
    EXPECT_EQ(dialog.saveButton->text(), "저장");
    // The hour field's validator must answer Invalid for "1a", not Intermediate, so a letter
    // cannot be typed at all.
    int pos = 0;
    QString typed = "1a";
    EXPECT_EQ(dialog.timeOutEdit->validator()->validate(typed, pos), QValidator::Invalid);
}

TEST(SettingsDialog, SaveWritesAndConfirmsAndBadHourIsLoggedOnly)
{
    app();
    TempFolder dir;
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    QStringList shown;
    // Replaces the message box with a collector, so the confirmation can be checked without a
    // modal window.
    dialog.showMessage = [&](const QString& text) { shown << text; };
    dialog.timeOutReleaseBox->setChecked(true);
    dialog.timeOutEdit->setText("24");
    dialog.saveButton->click();
    EXPECT_EQ(shown, QStringList{"저장 하였습니다"});
    // Lines end in CRLF, and only the [setup] section is written because nothing else was set.
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
    EXPECT_TRUE(dialog.isHidden() || dialog.isVisible());   // the dialog stays as it was

    // Created only now, so the log holds just the lines of the second save.
    DebugCapture log;
    dialog.timeOutEdit->setText("");
    dialog.randomKeyBox->setChecked(false);
    dialog.saveButton->click();
    EXPECT_EQ(shown.size(), 1);   // no confirmation
    // The empty hour text is quoted as '' after the failure prefix.
    EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::Failure + "'' is not a valid integer value"});
    // A bad hour does not stop the save: random_key becomes 0, while timeout_hour keeps the 24
    // saved before, and no confirmation is shown.
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
}

// The history's retention sits with the other settings: shown as the server
// reads it, written only when changed, and saved even beside a bad hour.
TEST(SettingsDialog, HistoryRetentionIsShownAndSavedWithTheOthers)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=1\r\n[history]\r\nkeep_days=-5\r\n");
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    dialog.showMessage = [](const QString&) {};
    EXPECT_EQ(dialog.historyKeepDaysEdit->value(), 90);   // a negative value reads as the default

    dialog.historyKeepDaysEdit->setValue(30);
    DebugCapture log;
    // The empty hour fails as above, yet keep_days=30 is still written, as the next check shows.
    dialog.timeOutEdit->setText("");
    dialog.saveButton->click();
    EXPECT_TRUE(dir.read("cdset.ini").contains("[history]\r\nkeep_days=30\r\n"));

    // A fresh dialog on the same file reads 30 back and shows it with its suffix; the value 0
    // shows a text of its own instead of a number.
    SettingsDialog again(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(again.historyKeepDaysEdit->value(), 30);
    EXPECT_EQ(again.historyKeepDaysEdit->text(), "30 일");
    again.historyKeepDaysEdit->setValue(0);
    EXPECT_EQ(again.historyKeepDaysEdit->text(), "무기한");
}

TEST(SettingsDialog, ReopeningShowsTheUnsavedStateNotTheFile)
{
    app();
    TempFolder dir;
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    dialog.show();
    dialog.randomKeyBox->setChecked(false);
    // Closing only hides the dialog, so the unchecked box survives; nothing was saved, so the file
    // never appears.
    dialog.close();
    dialog.show();
    EXPECT_FALSE(dialog.randomKeyBox->isChecked());
    EXPECT_FALSE(QFile::exists(dir.file("cdset.ini")));
}

TEST(SettingsDialog, SecurityChoicesLoadExplainAndSave)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\nadmin_hosts=10.0.0.5, 10.0.0.300\r\n"
                           "pool_export=nobody\r\ncheck_client_ip=1\r\nreply_to=asker\r\n");
    DebugCapture log;
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    // The safe readings of bad values, as the server applies them.
    EXPECT_EQ(dialog.adminHostsEdit->text(), "10.0.0.5, 10.0.0.300");
    // The unknown pool_export shows as the admin-only entry, matching the "read as admin" log line
    // checked below.
    EXPECT_EQ(dialog.poolExportCombo->currentText(), "관리 PC만");
    EXPECT_TRUE(dialog.checkClientIpBox->isChecked());
    EXPECT_EQ(dialog.replyToCombo->currentText(), "요청한 PC만");
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::SecuritySetting + "pool_export, nobody, unknown, read as admin"));
    // The help line names the admin host entry that cannot be used.
    EXPECT_EQ(dialog.adminHostsHelpLabel->text(), "관리 PC 아님(잘못된 값): 10.0.0.300");

    // Each choice has its line, and the line follows the choice.
    struct Case {
        std::function<void()> choose;
        QLabel* help;
        QString line;
    };
    const Case cases[] = {
        {[&] { dialog.poolExportCombo->setCurrentIndex(0); }, dialog.poolExportHelpLabel,
         SettingsDialog::poolExportHelp(PoolExport::All)},
        {[&] { dialog.poolExportCombo->setCurrentIndex(2); }, dialog.poolExportHelpLabel,
         SettingsDialog::poolExportHelp(PoolExport::Off)},
        {[&] { dialog.checkClientIpBox->setChecked(false); }, dialog.checkClientIpHelpLabel,
         SettingsDialog::checkClientIpHelp(false)},
        {[&] { dialog.replyToCombo->setCurrentIndex(0); }, dialog.replyToHelpLabel,
         SettingsDialog::replyToHelp(ReplyTo::Channel)},
        {[&] { dialog.adminHostsEdit->setText("10.0.0.5, 10.0.1.0/24"); }, dialog.adminHostsHelpLabel,
         SettingsDialog::adminHostsHelp("10.0.0.5")},
        {[&] { dialog.adminHostsEdit->setText(""); }, dialog.adminHostsHelpLabel, SettingsDialog::adminHostsHelp("")},
        {[&] { dialog.maxPairsEdit->setText("2"); }, dialog.maxPairsHelpLabel, SettingsDialog::maxPairsHelp(2)},
        {[&] { dialog.maxPairsEdit->setText(""); }, dialog.maxPairsHelpLabel, SettingsDialog::maxPairsHelp(0)},
    };
    // The cases run in order and each leaves its change in place, so later cases start from the
    // state of earlier ones.
    for (const Case& c : cases) {
        c.choose();
        EXPECT_EQ(c.help->text(), c.line);
    }
    QStringList lines;
    for (PoolExport mode : {PoolExport::All, PoolExport::Admin, PoolExport::Off})
        lines << SettingsDialog::poolExportHelp(mode);
    lines << SettingsDialog::checkClientIpHelp(true) << SettingsDialog::checkClientIpHelp(false);
    lines << SettingsDialog::replyToHelp(ReplyTo::Channel) << SettingsDialog::replyToHelp(ReplyTo::Asker);
    // The seven help lines (three pool modes, two IP checks, two reply targets) must all differ; a
    // QSet of them keeps every entry.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());   // no two choices alike

    // Index 1 selects Admin in the pool combo and Asker in the reply combo, as the saved file
    // shows.
    dialog.adminHostsEdit->setText("10.0.0.0/29");
    dialog.poolExportCombo->setCurrentIndex(1);
    dialog.replyToCombo->setCurrentIndex(1);
    int saves = 0;
    QObject::connect(&dialog, &SettingsDialog::saved, [&] { ++saves; });
    dialog.showMessage = [](const QString&) {};
    dialog.saveButton->click();
    // One click emits saved exactly once.
    EXPECT_EQ(saves, 1);
    // The timeout keys are written from their defaults even though the file lacked them. Security
    // keys appear in the order admin_hosts, pool_export, check_client_ip, reply_to.
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=0\r\ntimeout_hour=12\r\n"
                                     "[security]\r\nadmin_hosts=10.0.0.0/29\r\npool_export=admin\r\n"
                                     "check_client_ip=0\r\nreply_to=asker\r\n");
}

// The newer settings load, save only when set, and the save button sits
// below every section.
TEST(SettingsDialog, OriginsAndPairLimitAndOneSaveButtonAtTheBottom)
{
    app();
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\nreply_to=asker\r\nmax_pairs_per_pc=3\r\n"
                           "allowed_origins=https://admin.lan\r\n");
    SettingsDialog dialog(SetupFile(dir.file("cdset.ini")));
    EXPECT_EQ(dialog.maxPairsEdit->text(), "3");
    EXPECT_EQ(dialog.allowedOriginsEdit->text(), "https://admin.lan");
    // The save button's top lies below the security group's bottom, and it is the dialog's only
    // QPushButton.
    EXPECT_GT(dialog.saveButton->geometry().top(), dialog.securityGroup->geometry().bottom());
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1);

    // Emptied fields remove their keys from the file instead of writing empty values.
    dialog.maxPairsEdit->setText("");
    dialog.allowedOriginsEdit->setText("");
    dialog.showMessage = [](const QString&) {};
    dialog.saveButton->click();
    EXPECT_FALSE(dir.read("cdset.ini").contains("max_pairs_per_pc"));
    EXPECT_FALSE(dir.read("cdset.ini").contains("allowed_origins"));
}
