#include "settings/SettingsDialog.h"
#include "common/ProcessExcept.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

TfSetup::TfSetup(SetupFile setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("fSetup"));
    setWindowTitle(QStringLiteral("시디키 설정"));
    setFixedSize(365, 111);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    CheckBox_Random_Key = new QCheckBox(QStringLiteral("시디키 랜덤으로 선택하기"), this);
    CheckBox_Random_Key->setObjectName(QStringLiteral("CheckBox_Random_Key"));
    CheckBox_Random_Key->setGeometry(16, 14, 265, 17);

    Button1 = new QPushButton(QStringLiteral("저장"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(282, 78, 75, 25);

    // Eighteen blanks leave the gap in which the hour field sits.
    CheckBox_delete_timeout_use = new QCheckBox(
        QStringLiteral("자동 로그인 사용 후                  시간이 경과 한 계정 초기화 하기"), this);
    CheckBox_delete_timeout_use->setObjectName(QStringLiteral("CheckBox_delete_timeout_use"));
    CheckBox_delete_timeout_use->setGeometry(16, 40, 329, 17);

    Edit_TimeOut = new QLineEdit(QStringLiteral("12"), this);
    Edit_TimeOut->setObjectName(QStringLiteral("Edit_TimeOut"));
    Edit_TimeOut->setGeometry(141, 37, 41, 21);
    Edit_TimeOut->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Edit_TimeOut));

    setTabOrder(CheckBox_Random_Key, Button1);
    setTabOrder(Button1, CheckBox_delete_timeout_use);
    setTabOrder(CheckBox_delete_timeout_use, Edit_TimeOut);

    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(Button1, &QPushButton::clicked, this, &TfSetup::Button1Click);
    FormCreate();
}

void TfSetup::FormCreate()
{
    CheckBox_Random_Key->setChecked(setup_.Get_Random_Key());
    CheckBox_delete_timeout_use->setChecked(setup_.Get_Check_Use_Timeout());
    Edit_TimeOut->setText(QString::number(setup_.Get_Timeout_Hour()));
}

void TfSetup::Button1Click()
{
    Guarded([this] {
        setup_.save(CheckBox_Random_Key->isChecked(), CheckBox_delete_timeout_use->isChecked(), Edit_TimeOut->text());
        if (showMessage)
            showMessage(QStringLiteral("저장 하였습니다"));
    });
}
