#include "settings/SettingsDialog.h"
#include "common/IniFile.h"
#include "common/ProcessExcept.h"
#include "history/HistorySettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

namespace {

// The security group lies below the original settings, which keep their
// places; the dialog grows downwards by its height.
constexpr int OriginalHeight = 111;
constexpr int GroupHeight = 204;
constexpr int HelpWidth = 333;

QLabel* HelpLabel(QWidget* parent, const char* name, int top)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, HelpWidth, 15);
    label->setStyleSheet(QStringLiteral("color: #555555;"));
    return label;
}

QLabel* Caption(QWidget* parent, const QString& text, int top)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(8, top, 70, 17);
    return label;
}

QComboBox* Choices(QWidget* parent, const char* name, int top, const QStringList& words)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(80, top, 90, 21);
    box->addItems(words);
    return box;
}

} // namespace

TfSetup::TfSetup(SetupFile setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("fSetup"));
    setWindowTitle(QStringLiteral("시디키 설정"));
    setFixedSize(365, OriginalHeight + GroupHeight + 8);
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

    createSecurityControls();
    createRetentionControl();

    setTabOrder(CheckBox_Random_Key, Button1);
    setTabOrder(Button1, CheckBox_delete_timeout_use);
    setTabOrder(CheckBox_delete_timeout_use, Edit_TimeOut);
    setTabOrder(Edit_TimeOut, Edit_AdminHosts);
    setTabOrder(Edit_AdminHosts, ComboBox_PoolExport);
    setTabOrder(ComboBox_PoolExport, CheckBox_Check_Client_Ip);
    setTabOrder(CheckBox_Check_Client_Ip, ComboBox_ReplyTo);

    setTabOrder(Edit_TimeOut, Edit_HistoryKeepDays);

    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(Button1, &QPushButton::clicked, this, &TfSetup::Button1Click);
    FormCreate();
}

void TfSetup::createSecurityControls()
{
    GroupBox_Security = new QGroupBox(QStringLiteral("보안"), this);
    GroupBox_Security->setObjectName(QStringLiteral("GroupBox_Security"));
    GroupBox_Security->setGeometry(8, OriginalHeight, 349, GroupHeight);

    Caption(GroupBox_Security, QStringLiteral("관리 PC"), 25);
    Edit_AdminHosts = new QLineEdit(GroupBox_Security);
    Edit_AdminHosts->setObjectName(QStringLiteral("Edit_AdminHosts"));
    Edit_AdminHosts->setGeometry(80, 22, 259, 21);
    Edit_AdminHosts->setPlaceholderText(QStringLiteral("10.0.0.5, 10.0.0.0/29"));
    Label_AdminHosts_Help = HelpLabel(GroupBox_Security, "Label_AdminHosts_Help", 45);

    Caption(GroupBox_Security, QStringLiteral("풀 목록 요청"), 71);
    ComboBox_PoolExport = Choices(GroupBox_Security, "ComboBox_PoolExport", 68,
                                  {PoolExportWord(PoolExport::All), PoolExportWord(PoolExport::Admin),
                                   PoolExportWord(PoolExport::Off)});
    for (int i = 0; i < 3; ++i)
        ComboBox_PoolExport->setItemData(i, poolExportHelp(PoolExport(i)), Qt::ToolTipRole);
    Label_PoolExport_Help = HelpLabel(GroupBox_Security, "Label_PoolExport_Help", 91);

    CheckBox_Check_Client_Ip = new QCheckBox(QStringLiteral("클라이언트 주소 확인"), GroupBox_Security);
    CheckBox_Check_Client_Ip->setObjectName(QStringLiteral("CheckBox_Check_Client_Ip"));
    CheckBox_Check_Client_Ip->setGeometry(8, 115, 331, 17);
    Label_Check_Client_Ip_Help = HelpLabel(GroupBox_Security, "Label_Check_Client_Ip_Help", 135);

    Caption(GroupBox_Security, QStringLiteral("응답 받는 PC"), 161);
    ComboBox_ReplyTo = Choices(GroupBox_Security, "ComboBox_ReplyTo", 158,
                               {ReplyToWord(ReplyTo::Channel), ReplyToWord(ReplyTo::Asker)});
    for (int i = 0; i < 2; ++i)
        ComboBox_ReplyTo->setItemData(i, replyToHelp(ReplyTo(i)), Qt::ToolTipRole);
    Label_ReplyTo_Help = HelpLabel(GroupBox_Security, "Label_ReplyTo_Help", 181);

    connect(Edit_AdminHosts, &QLineEdit::textChanged, this, &TfSetup::explainChoices);
    connect(ComboBox_PoolExport, &QComboBox::currentIndexChanged, this, &TfSetup::explainChoices);
    connect(CheckBox_Check_Client_Ip, &QCheckBox::toggled, this, &TfSetup::explainChoices);
    connect(ComboBox_ReplyTo, &QComboBox::currentIndexChanged, this, &TfSetup::explainChoices);
}

void TfSetup::createRetentionControl()
{
    // In the free room left of the save button: the groups below keep their places.
    auto* caption = new QLabel(QStringLiteral("이력 보관 기간"), this);
    caption->setGeometry(16, 81, 80, 17);
    Edit_HistoryKeepDays = new QSpinBox(this);
    Edit_HistoryKeepDays->setObjectName(QStringLiteral("Edit_HistoryKeepDays"));
    Edit_HistoryKeepDays->setGeometry(98, 79, 84, 21);
    Edit_HistoryKeepDays->setRange(0, 3650);
    Edit_HistoryKeepDays->setSuffix(QStringLiteral(" 일"));
    Edit_HistoryKeepDays->setSpecialValueText(QStringLiteral("무기한"));
    Edit_HistoryKeepDays->setToolTip(QStringLiteral("이보다 오래된 날의 이력 파일은 지웁니다 (0: 모두 보관)"));
    caption->setBuddy(Edit_HistoryKeepDays);
}

QString TfSetup::poolExportHelp(PoolExport mode)
{
    switch (mode) {
    case PoolExport::All: return QStringLiteral("모든 PC가 풀 전체(키, 계정, 비밀번호)를 받습니다");
    case PoolExport::Admin: return QStringLiteral("관리 PC만, 요청한 그 PC에게만 풀 전체를 보냅니다");
    case PoolExport::Off: break;
    }
    return QStringLiteral("풀 전체 요청에는 아무에게도 답하지 않습니다");
}

QString TfSetup::checkClientIpHelp(bool on)
{
    return on ? QStringLiteral("다른 PC 주소로 온 임대·반납·alive 거절 (관리 PC 제외)")
              : QStringLiteral("어느 PC든 다른 PC 주소로 임대·반납·alive 가능");
}

QString TfSetup::replyToHelp(ReplyTo mode)
{
    return mode == ReplyTo::Channel ? QStringLiteral("키·계정 응답(비밀번호 포함)을 모든 PC가 듣습니다")
                                    : QStringLiteral("키·계정 응답을 요청한 PC에게만 보냅니다");
}

QString TfSetup::adminHostsHelp(const QString& text)
{
    const Ipv4RangeList list = ParseIpv4RangeList(text);
    if (!list.rejected.isEmpty())
        return QStringLiteral("관리 PC 아님(잘못된 값): ") + list.rejected.join(QStringLiteral(", "));
    if (list.isEmpty())
        return QStringLiteral("관리 PC 없음 (이 서버도 적어야 관리 PC)");
    return QStringLiteral("IPv4 주소와 범위(CIDR), 쉼표로 구분");
}

void TfSetup::explainChoices()
{
    const SecuritySettings s = securityChoices();
    Label_AdminHosts_Help->setText(adminHostsHelp(s.adminHostsText));
    Label_PoolExport_Help->setText(poolExportHelp(s.poolExport));
    Label_Check_Client_Ip_Help->setText(checkClientIpHelp(s.checkClientIp));
    Label_ReplyTo_Help->setText(replyToHelp(s.replyTo));
}

SecuritySettings TfSetup::securityChoices() const
{
    SecuritySettings s;
    s.adminHostsText = Edit_AdminHosts->text();
    s.adminHosts = ParseIpv4RangeList(s.adminHostsText);
    s.poolExport = PoolExport(std::max(0, ComboBox_PoolExport->currentIndex()));
    s.checkClientIp = CheckBox_Check_Client_Ip->isChecked();
    s.replyTo = ReplyTo(std::max(0, ComboBox_ReplyTo->currentIndex()));
    return s;
}

void TfSetup::FormCreate()
{
    CheckBox_Random_Key->setChecked(setup_.Get_Random_Key());
    CheckBox_delete_timeout_use->setChecked(setup_.Get_Check_Use_Timeout());
    Edit_TimeOut->setText(QString::number(setup_.Get_Timeout_Hour()));
    Edit_HistoryKeepDays->setValue(HistoryKeepDays(setup_.path()));

    // As the server reads them: a bad value shows its safe reading.
    const SecuritySettings s = ReadSecuritySettings(IniFile(setup_.path()));
    Edit_AdminHosts->setText(s.adminHostsText);
    ComboBox_PoolExport->setCurrentIndex(int(s.poolExport));
    CheckBox_Check_Client_Ip->setChecked(s.checkClientIp);
    ComboBox_ReplyTo->setCurrentIndex(int(s.replyTo));
    explainChoices();
}

void TfSetup::Button1Click()
{
    bool done = false;
    Guarded([&] {
        setup_.save(CheckBox_Random_Key->isChecked(), CheckBox_delete_timeout_use->isChecked(), Edit_TimeOut->text(),
                    securityChoices());
        done = true;
    });
    // Its own section: a bad hour does not keep it from being saved.
    bool kept = false;
    Guarded([&] {
        // Untouched, cdset.ini stays as it was.
        if (Edit_HistoryKeepDays->value() != HistoryKeepDays(setup_.path()))
            SaveHistoryKeepDays(setup_.path(), Edit_HistoryKeepDays->value());
        kept = true;
    });
    done = done && kept;
    // Also after a bad hour: the security part was saved all the same.
    emit saved();
    if (done && showMessage)
        Guarded([this] { showMessage(QStringLiteral("저장 하였습니다")); });
}
