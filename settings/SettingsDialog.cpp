/*
 * Builds the setup dialog by hand at fixed positions: two top rows, a retention row, a security
 * group below them and one save button at the bottom. FormCreate fills every field from the setup
 * file, reading the security entries through ReadSecuritySettings so a bad value shows as its safe
 * reading. securityChoices gathers the security fields into a SecuritySettings. explainChoices
 * runs on each change of those fields and rewrites the grey help line under each field from that
 * value. Button1Click saves the setup and the retention separately, emits saved() in every case
 * and confirms only when both saves finished.
 */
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
// places; the dialog grows downwards by its height, and the save button
// that serves both sits at the bottom.
constexpr int OriginalHeight = 96;   // the two original rows and the history's retention
constexpr int GroupHeight = 296;
// ButtonTop is 96 + 296 + 8 = 400, so the button ends at 425, and the dialog, 433 high, keeps an
// 8-pixel margin below it.
constexpr int ButtonTop = OriginalHeight + GroupHeight + 8;
constexpr int HelpWidth = 333;

// A small grey line under a field. At x 8 and 333 wide, it fits inside the group's 349-pixel
// width, and every caller makes it a child of the group.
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

// A combo box at the x 80 column shared by the security fields, with its items in the given order.
// That order must match the enum that the index is later cast to.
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
    setFixedSize(365, ButtonTop + 25 + 8);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    CheckBox_Random_Key = new QCheckBox(QStringLiteral("시디키 랜덤으로 선택하기"), this);
    CheckBox_Random_Key->setObjectName(QStringLiteral("CheckBox_Random_Key"));
    CheckBox_Random_Key->setGeometry(16, 14, 265, 17);

    Button1 = new QPushButton(QStringLiteral("저장"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(282, ButtonTop, 75, 25);

    // Eighteen blanks leave the gap in which the hour field sits.
    CheckBox_delete_timeout_use = new QCheckBox(
        QStringLiteral("자동 로그인 사용 후                  시간이 경과 한 계정 초기화 하기"), this);
    CheckBox_delete_timeout_use->setObjectName(QStringLiteral("CheckBox_delete_timeout_use"));
    CheckBox_delete_timeout_use->setGeometry(16, 40, 329, 17);

    // Shows 12 until FormCreate puts the stored hour in; the validator lets only digits, or
    // nothing, be typed.
    Edit_TimeOut = new QLineEdit(QStringLiteral("12"), this);
    Edit_TimeOut->setObjectName(QStringLiteral("Edit_TimeOut"));
    Edit_TimeOut->setGeometry(141, 37, 41, 21);
    Edit_TimeOut->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Edit_TimeOut));

    // Both must run before the tab order and FormCreate below, which use the widgets they create.
    createSecurityControls();
    createRetentionControl();

    setTabOrder(CheckBox_Random_Key, Button1);
    setTabOrder(Button1, CheckBox_delete_timeout_use);
    setTabOrder(CheckBox_delete_timeout_use, Edit_TimeOut);
    setTabOrder(Edit_TimeOut, Edit_AdminHosts);
    setTabOrder(Edit_AdminHosts, ComboBox_PoolExport);
    setTabOrder(ComboBox_PoolExport, CheckBox_Check_Client_Ip);
    setTabOrder(CheckBox_Check_Client_Ip, ComboBox_ReplyTo);
    setTabOrder(ComboBox_ReplyTo, Edit_AllowedOrigins);
    setTabOrder(Edit_AllowedOrigins, Edit_MaxPairs);

    // Set after the security chain, this puts the retention spin box right after the time-out
    // field.
    setTabOrder(Edit_TimeOut, Edit_HistoryKeepDays);

    // A modal box with the dialog's title. Button1Click checks it before use, so when it is empty
    // no confirmation appears.
    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(Button1, &QPushButton::clicked, this, &TfSetup::Button1Click);
    // Runs last, once every field and connection exists.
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
                                  {poolExportChoice(PoolExport::All), poolExportChoice(PoolExport::Admin),
                                   poolExportChoice(PoolExport::Off)});
    // Index i is PoolExport(i): the choices were added in enum order (All, Admin, Off), and
    // securityChoices reads the index back the same way.
    for (int i = 0; i < 3; ++i)
        ComboBox_PoolExport->setItemData(i, poolExportHelp(PoolExport(i)), Qt::ToolTipRole);
    Label_PoolExport_Help = HelpLabel(GroupBox_Security, "Label_PoolExport_Help", 91);

    CheckBox_Check_Client_Ip = new QCheckBox(QStringLiteral("클라이언트 주소 확인"), GroupBox_Security);
    CheckBox_Check_Client_Ip->setObjectName(QStringLiteral("CheckBox_Check_Client_Ip"));
    CheckBox_Check_Client_Ip->setGeometry(8, 115, 331, 17);
    Label_Check_Client_Ip_Help = HelpLabel(GroupBox_Security, "Label_Check_Client_Ip_Help", 135);

    Caption(GroupBox_Security, QStringLiteral("응답 받는 PC"), 161);
    ComboBox_ReplyTo = Choices(GroupBox_Security, "ComboBox_ReplyTo", 158,
                               {replyToChoice(ReplyTo::Channel), replyToChoice(ReplyTo::Asker)});
    // Same rule as for the pool export: index 0 is Channel, 1 is Asker.
    for (int i = 0; i < 2; ++i)
        ComboBox_ReplyTo->setItemData(i, replyToHelp(ReplyTo(i)), Qt::ToolTipRole);
    Label_ReplyTo_Help = HelpLabel(GroupBox_Security, "Label_ReplyTo_Help", 181);

    Caption(GroupBox_Security, QStringLiteral("허용 웹 페이지"), 207);
    Edit_AllowedOrigins = new QLineEdit(GroupBox_Security);
    Edit_AllowedOrigins->setObjectName(QStringLiteral("Edit_AllowedOrigins"));
    Edit_AllowedOrigins->setGeometry(80, 204, 259, 21);
    Edit_AllowedOrigins->setPlaceholderText(QStringLiteral("https://admin.example"));
    Label_AllowedOrigins_Help = HelpLabel(GroupBox_Security, "Label_AllowedOrigins_Help", 227);

    Caption(GroupBox_Security, QStringLiteral("PC당 키 쌍"), 253);
    Edit_MaxPairs = new QLineEdit(GroupBox_Security);
    Edit_MaxPairs->setObjectName(QStringLiteral("Edit_MaxPairs"));
    Edit_MaxPairs->setGeometry(80, 250, 90, 21);
    Edit_MaxPairs->setPlaceholderText(QStringLiteral("제한 없음"));
    // Up to four digits, the range ReadSecuritySettings accepts, so a typed limit never reads back
    // as the safe value 1.
    Edit_MaxPairs->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), Edit_MaxPairs));
    Label_MaxPairs_Help = HelpLabel(GroupBox_Security, "Label_MaxPairs_Help", 273);

    // Each change of a security field rewrites every help line, since one help text can depend on
    // several fields, as the origins line does on the whole room.
    connect(Edit_AdminHosts, &QLineEdit::textChanged, this, &TfSetup::explainChoices);
    connect(ComboBox_PoolExport, &QComboBox::currentIndexChanged, this, &TfSetup::explainChoices);
    connect(CheckBox_Check_Client_Ip, &QCheckBox::toggled, this, &TfSetup::explainChoices);
    connect(ComboBox_ReplyTo, &QComboBox::currentIndexChanged, this, &TfSetup::explainChoices);
    connect(Edit_AllowedOrigins, &QLineEdit::textChanged, this, &TfSetup::explainChoices);
    connect(Edit_MaxPairs, &QLineEdit::textChanged, this, &TfSetup::explainChoices);
}

// Off, and any value outside the enum, get the last label.
QString TfSetup::poolExportChoice(PoolExport mode)
{
    switch (mode) {
    case PoolExport::All: return QStringLiteral("모든 PC");
    case PoolExport::Admin: return QStringLiteral("관리 PC만");
    case PoolExport::Off: break;
    }
    return QStringLiteral("보내지 않음");
}

QString TfSetup::replyToChoice(ReplyTo mode)
{
    return mode == ReplyTo::Channel ? QStringLiteral("모든 PC") : QStringLiteral("요청한 PC만");
}

// Three cases, with IsClosedRoom deciding open or closed: an open room lets any page connect, a
// closed room with no listed origins refuses every page, and a closed room with a list admits only
// those pages.
QString TfSetup::allowedOriginsHelp(const SecuritySettings& settings)
{
    if (!IsClosedRoom(settings))
        return QStringLiteral("보안을 켜기 전에는 어느 웹 페이지든 접속할 수 있습니다");
    if (settings.allowedOrigins.isEmpty())
        return QStringLiteral("웹 페이지의 접속은 모두 거절합니다 (런처는 접속 가능)");
    return QStringLiteral("적은 웹 페이지만 접속할 수 있습니다 (런처는 접속 가능)");
}

// Zero and negative counts both mean no limit, matching WriteSecuritySettings, which writes the
// entry only above zero.
QString TfSetup::maxPairsHelp(int maxPairs)
{
    if (maxPairs <= 0)
        return QStringLiteral("한 PC가 디아블로 2 키 쌍을 제한 없이 빌릴 수 있습니다");
    return QStringLiteral("한 PC는 디아블로 2 키 쌍을 %1개까지 빌립니다").arg(maxPairs);
}

// The spin box runs from 0 to 3650 days, and at 0 it shows the special text instead of a number.
void TfSetup::createRetentionControl()
{
    // A row of its own under the time-out, above the security group.
    auto* caption = new QLabel(QStringLiteral("이력 보관 기간"), this);
    caption->setGeometry(16, 69, 80, 17);
    Edit_HistoryKeepDays = new QSpinBox(this);
    Edit_HistoryKeepDays->setObjectName(QStringLiteral("Edit_HistoryKeepDays"));
    Edit_HistoryKeepDays->setGeometry(98, 67, 84, 21);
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

// Rejected entries are named first, even when others parse. Only a clean but empty list gets the
// no-admin-host line; otherwise the format hint is shown.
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
    // Reads the fields as they stand, not the file, so the lines describe what a save would write.
    const SecuritySettings s = securityChoices();
    Label_AdminHosts_Help->setText(adminHostsHelp(s.adminHostsText));
    Label_PoolExport_Help->setText(poolExportHelp(s.poolExport));
    Label_Check_Client_Ip_Help->setText(checkClientIpHelp(s.checkClientIp));
    Label_ReplyTo_Help->setText(replyToHelp(s.replyTo));
    Label_AllowedOrigins_Help->setText(allowedOriginsHelp(s));
    Label_MaxPairs_Help->setText(maxPairsHelp(s.maxPairsPerPc));
}

SecuritySettings TfSetup::securityChoices() const
{
    SecuritySettings s;
    s.adminHostsText = Edit_AdminHosts->text();
    s.adminHosts = ParseIpv4RangeList(s.adminHostsText);
    // currentIndex() is -1 when no item is selected; the clamp turns that into index 0, which is
    // All here and Channel below.
    s.poolExport = PoolExport(std::max(0, ComboBox_PoolExport->currentIndex()));
    s.checkClientIp = CheckBox_Check_Client_Ip->isChecked();
    s.replyTo = ReplyTo(std::max(0, ComboBox_ReplyTo->currentIndex()));
    s.allowedOriginsText = Edit_AllowedOrigins->text();
    s.allowedOrigins = ParseAllowedOrigins(s.allowedOriginsText);
    // Empty text gives 0, no limit; the validator keeps any typed value within 0 to 9999.
    s.maxPairsPerPc = Edit_MaxPairs->text().toInt();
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
    Edit_AllowedOrigins->setText(s.allowedOriginsText);
    // A limit of 0 stays empty so the placeholder shows; saving empty text gives 0 again and
    // removes the key.
    Edit_MaxPairs->setText(s.maxPairsPerPc > 0 ? QString::number(s.maxPairsPerPc) : QString());
    // Needed when nothing changes: values already at the defaults fire no textChanged or
    // currentIndexChanged, so without this the help lines would stay blank.
    explainChoices();
}

void TfSetup::Button1Click()
{
    // Each part runs in its own Guarded call. done becomes true only if the setup save returns
    // normally, and kept likewise for the retention.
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
    // The confirmation needs both parts. saved() goes out regardless, since either part may
    // already be written.
    done = done && kept;
    // Also after a bad hour: the security part was saved all the same.
    emit saved();
    if (done && showMessage)
        Guarded([this] { showMessage(QStringLiteral("저장 하였습니다")); });
}
