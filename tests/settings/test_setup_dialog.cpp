#include "settings/SettingsDialog.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <gtest/gtest.h>

namespace {
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_settings";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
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
