/*
 * Builds the settings dialog's controls at fixed positions, fills them once from the setup file
 * and writes them back on save. The constructor lays out the original rows, the security group and
 * the retention row, and only then calls createWidgets, so every control exists before values are
 * loaded. Each security control's change signal runs explainChoices, which reads all the controls
 * through securityChoices and rewrites the help line under each. saveSettings writes the main
 * settings and the history retention in two separately guarded steps, then emits saved whatever
 * their outcome.
 */
#include "console/SettingsDialog.h"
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
// 96 + 296 + 8 = 400: the button sits 8 pixels below the group's bottom edge.
constexpr int ButtonTop = OriginalHeight + GroupHeight + 8;
// Help lines start at x 8, so 8 + 333 = 341 leaves an 8-pixel margin inside the 349-wide group.
constexpr int HelpWidth = 333;

// A grey, 15-pixel-high help line at the left edge of its parent; its text is set later by
// explainChoices.
QLabel* HelpLabel(QWidget* parent, const char* name, int top)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, HelpWidth, 15);
    label->setStyleSheet(QStringLiteral("color: #555555;"));
    return label;
}

// An unnamed caption in the left column; at x 8 with width 70 it ends at 78, just left of the
// fields at x 80.
QLabel* Caption(QWidget* parent, const QString& text, int top)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(8, top, 70, 17);
    return label;
}

// A combo box in the field column, filled in the given order; callers rely on that order matching
// the enum's values.
QComboBox* Choices(QWidget* parent, const char* name, int top, const QStringList& words)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(80, top, 90, 21);
    box->addItems(words);
    return box;
}

} // namespace

SettingsDialog::SettingsDialog(SetupFile setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("시디키 설정"));
    // Height 400 + 25 + 8 = 433: the button's height plus an 8-pixel margin below ButtonTop.
    setFixedSize(365, ButtonTop + 25 + 8);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    randomKeyBox = new QCheckBox(QStringLiteral("시디키 랜덤으로 선택하기"), this);
    randomKeyBox->setObjectName(QStringLiteral("randomKeyBox"));
    randomKeyBox->setGeometry(16, 14, 265, 17);

    saveButton = new QPushButton(QStringLiteral("저장"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setGeometry(282, ButtonTop, 75, 25);

    // Eighteen blanks leave the gap in which the hour field sits.
    timeOutReleaseBox = new QCheckBox(
        QStringLiteral("자동 로그인 사용 후                  시간이 경과 한 계정 초기화 하기"), this);
    timeOutReleaseBox->setObjectName(QStringLiteral("timeOutReleaseBox"));
    timeOutReleaseBox->setGeometry(16, 40, 329, 17);

    // Shows 12 until createWidgets loads the file's hours; the validator allows only digits but
    // accepts an empty field, which save receives as text.
    timeOutEdit = new QLineEdit(QStringLiteral("12"), this);
    timeOutEdit->setObjectName(QStringLiteral("timeOutEdit"));
    timeOutEdit->setGeometry(141, 37, 41, 21);
    timeOutEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), timeOutEdit));

    // Both must run before the tab order below, which names their controls.
    createSecurityControls();
    createRetentionControl();

    setTabOrder(randomKeyBox, saveButton);
    setTabOrder(saveButton, timeOutReleaseBox);
    setTabOrder(timeOutReleaseBox, timeOutEdit);
    setTabOrder(timeOutEdit, adminHostsEdit);
    setTabOrder(adminHostsEdit, poolExportCombo);
    setTabOrder(poolExportCombo, checkClientIpBox);
    setTabOrder(checkClientIpBox, replyToCombo);
    setTabOrder(replyToCombo, allowedOriginsEdit);
    setTabOrder(allowedOriginsEdit, maxPairsEdit);

    // Moves the retention field to follow the hour field, so it comes between the hour field and
    // the security group.
    setTabOrder(timeOutEdit, historyKeepDaysEdit);

    // The default confirmation: a modal box owned by the dialog and titled like it.
    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(saveButton, &QPushButton::clicked, this, &SettingsDialog::saveSettings);
    // Runs last, after every connection, so loading the values also fires explainChoices through
    // the change signals.
    createWidgets();
}

void SettingsDialog::createSecurityControls()
{
    securityGroup = new QGroupBox(QStringLiteral("보안"), this);
    securityGroup->setObjectName(QStringLiteral("securityGroup"));
    // Starts at OriginalHeight, 96, so the rows above keep their places; the rows inside are
    // positioned relative to the group.
    securityGroup->setGeometry(8, OriginalHeight, 349, GroupHeight);

    Caption(securityGroup, QStringLiteral("관리 PC"), 25);
    adminHostsEdit = new QLineEdit(securityGroup);
    adminHostsEdit->setObjectName(QStringLiteral("adminHostsEdit"));
    adminHostsEdit->setGeometry(80, 22, 259, 21);
    adminHostsEdit->setPlaceholderText(QStringLiteral("10.0.0.5, 10.0.0.0/29"));
    adminHostsHelpLabel = HelpLabel(securityGroup, "adminHostsHelpLabel", 45);

    Caption(securityGroup, QStringLiteral("풀 목록 요청"), 71);
    poolExportCombo = Choices(securityGroup, "poolExportCombo", 68,
                                  {poolExportChoice(PoolExport::All), poolExportChoice(PoolExport::Admin),
                                   poolExportChoice(PoolExport::Off)});
    // The tooltip for item i is poolExportHelp(PoolExport(i)), which matches only because the
    // items were added as All, Admin, Off, the order securityChoices and createWidgets also take
    // as the enum's integer values.
    for (int i = 0; i < 3; ++i)
        poolExportCombo->setItemData(i, poolExportHelp(PoolExport(i)), Qt::ToolTipRole);
    poolExportHelpLabel = HelpLabel(securityGroup, "poolExportHelpLabel", 91);

    checkClientIpBox = new QCheckBox(QStringLiteral("클라이언트 주소 확인"), securityGroup);
    checkClientIpBox->setObjectName(QStringLiteral("checkClientIpBox"));
    checkClientIpBox->setGeometry(8, 115, 331, 17);
    checkClientIpHelpLabel = HelpLabel(securityGroup, "checkClientIpHelpLabel", 135);

    Caption(securityGroup, QStringLiteral("응답 받는 PC"), 161);
    replyToCombo = Choices(securityGroup, "replyToCombo", 158,
                               {replyToChoice(ReplyTo::Channel), replyToChoice(ReplyTo::Asker)});
    // The same index-to-enum rule as above, with Channel at 0 and Asker at 1.
    for (int i = 0; i < 2; ++i)
        replyToCombo->setItemData(i, replyToHelp(ReplyTo(i)), Qt::ToolTipRole);
    replyToHelpLabel = HelpLabel(securityGroup, "replyToHelpLabel", 181);

    Caption(securityGroup, QStringLiteral("허용 웹 페이지"), 207);
    allowedOriginsEdit = new QLineEdit(securityGroup);
    allowedOriginsEdit->setObjectName(QStringLiteral("allowedOriginsEdit"));
    allowedOriginsEdit->setGeometry(80, 204, 259, 21);
    allowedOriginsEdit->setPlaceholderText(QStringLiteral("https://admin.example"));
    allowedOriginsHelpLabel = HelpLabel(securityGroup, "allowedOriginsHelpLabel", 227);

    Caption(securityGroup, QStringLiteral("PC당 키 쌍"), 253);
    maxPairsEdit = new QLineEdit(securityGroup);
    maxPairsEdit->setObjectName(QStringLiteral("maxPairsEdit"));
    maxPairsEdit->setGeometry(80, 250, 90, 21);
    maxPairsEdit->setPlaceholderText(QStringLiteral("제한 없음"));
    // Up to four digits, so 0 to 9999; an empty field means no limit and reads as 0 in
    // securityChoices.
    maxPairsEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), maxPairsEdit));
    maxPairsHelpLabel = HelpLabel(securityGroup, "maxPairsHelpLabel", 273);

    // Every security control re-explains all the choices, because the origins line depends on the
    // settings as a whole, not only on its own field.
    connect(adminHostsEdit, &QLineEdit::textChanged, this, &SettingsDialog::explainChoices);
    connect(poolExportCombo, &QComboBox::currentIndexChanged, this, &SettingsDialog::explainChoices);
    connect(checkClientIpBox, &QCheckBox::toggled, this, &SettingsDialog::explainChoices);
    connect(replyToCombo, &QComboBox::currentIndexChanged, this, &SettingsDialog::explainChoices);
    connect(allowedOriginsEdit, &QLineEdit::textChanged, this, &SettingsDialog::explainChoices);
    connect(maxPairsEdit, &QLineEdit::textChanged, this, &SettingsDialog::explainChoices);
}

// A value outside the listed cases falls through to the Off wording, as Off itself does.
QString SettingsDialog::poolExportChoice(PoolExport mode)
{
    switch (mode) {
    case PoolExport::All: return QStringLiteral("모든 PC");
    case PoolExport::Admin: return QStringLiteral("관리 PC만");
    case PoolExport::Off: break;
    }
    return QStringLiteral("보내지 않음");
}

QString SettingsDialog::replyToChoice(ReplyTo mode)
{
    // Any value other than Channel gets the asker wording.
    return mode == ReplyTo::Channel ? QStringLiteral("모든 PC") : QStringLiteral("요청한 PC만");
}

// Three cases: before the room counts as closed, any page may connect; closed with no origins
// listed, every web page is refused; closed with origins, only the listed ones connect. Both
// closed texts note that the launcher can still connect.
QString SettingsDialog::allowedOriginsHelp(const SecuritySettings& settings)
{
    if (!IsClosedRoom(settings))
        return QStringLiteral("보안을 켜기 전에는 어느 웹 페이지든 접속할 수 있습니다");
    if (settings.allowedOrigins.isEmpty())
        return QStringLiteral("웹 페이지의 접속은 모두 거절합니다 (런처는 접속 가능)");
    return QStringLiteral("적은 웹 페이지만 접속할 수 있습니다 (런처는 접속 가능)");
}

QString SettingsDialog::maxPairsHelp(int maxPairs)
{
    // Zero or a negative value means no limit; 3, for example, reads as a limit of three pairs per
    // PC.
    if (maxPairs <= 0)
        return QStringLiteral("한 PC가 디아블로 2 키 쌍을 제한 없이 빌릴 수 있습니다");
    return QStringLiteral("한 PC는 디아블로 2 키 쌍을 %1개까지 빌립니다").arg(maxPairs);
}

void SettingsDialog::createRetentionControl()
{
    // A row of its own under the time-out, above the security group.
    auto* caption = new QLabel(QStringLiteral("이력 보관 기간"), this);
    caption->setGeometry(16, 69, 80, 17);
    historyKeepDaysEdit = new QSpinBox(this);
    historyKeepDaysEdit->setObjectName(QStringLiteral("historyKeepDaysEdit"));
    historyKeepDaysEdit->setGeometry(98, 67, 84, 21);
    // At 0, the minimum, the special text replaces the number, matching keep_days 0 keeping every
    // day; 3650 is the upper bound.
    historyKeepDaysEdit->setRange(0, 3650);
    historyKeepDaysEdit->setSuffix(QStringLiteral(" 일"));
    historyKeepDaysEdit->setSpecialValueText(QStringLiteral("무기한"));
    historyKeepDaysEdit->setToolTip(QStringLiteral("이보다 오래된 날의 이력 파일은 지웁니다 (0: 모두 보관)"));
    caption->setBuddy(historyKeepDaysEdit);
}

QString SettingsDialog::poolExportHelp(PoolExport mode)
{
    switch (mode) {
    case PoolExport::All: return QStringLiteral("모든 PC가 풀 전체(키, 계정, 비밀번호)를 받습니다");
    case PoolExport::Admin: return QStringLiteral("관리 PC만, 요청한 그 PC에게만 풀 전체를 보냅니다");
    case PoolExport::Off: break;
    }
    return QStringLiteral("풀 전체 요청에는 아무에게도 답하지 않습니다");
}

QString SettingsDialog::checkClientIpHelp(bool on)
{
    return on ? QStringLiteral("다른 PC 주소로 온 임대·반납·alive 거절 (관리 PC 제외)")
              : QStringLiteral("어느 PC든 다른 PC 주소로 임대·반납·alive 가능");
}

QString SettingsDialog::replyToHelp(ReplyTo mode)
{
    return mode == ReplyTo::Channel ? QStringLiteral("키·계정 응답(비밀번호 포함)을 모든 PC가 듣습니다")
                                    : QStringLiteral("키·계정 응답을 요청한 PC에게만 보냅니다");
}

QString SettingsDialog::adminHostsHelp(const QString& text)
{
    const Ipv4RangeList list = ParseIpv4RangeList(text);
    if (!list.rejected.isEmpty())
        return QStringLiteral("관리 PC 아님(잘못된 값): ") + list.rejected.join(QStringLiteral(", "));
    if (list.isEmpty())
        return QStringLiteral("관리 PC 없음 (이 서버도 적어야 관리 PC)");
    return QStringLiteral("IPv4 주소와 범위(CIDR), 쉼표로 구분");
}

void SettingsDialog::explainChoices()
{
    // Reads every control afresh on each call, so the help lines always agree with the controls
    // taken together.
    const SecuritySettings s = securityChoices();
    adminHostsHelpLabel->setText(adminHostsHelp(s.adminHostsText));
    poolExportHelpLabel->setText(poolExportHelp(s.poolExport));
    checkClientIpHelpLabel->setText(checkClientIpHelp(s.checkClientIp));
    replyToHelpLabel->setText(replyToHelp(s.replyTo));
    allowedOriginsHelpLabel->setText(allowedOriginsHelp(s));
    maxPairsHelpLabel->setText(maxPairsHelp(s.maxPairsPerPc));
}

SecuritySettings SettingsDialog::securityChoices() const
{
    SecuritySettings s;
    s.adminHostsText = adminHostsEdit->text();
    s.adminHosts = ParseIpv4RangeList(s.adminHostsText);
    // currentIndex is -1 only when a combo has no current item; max maps that to the first value
    // rather than to an invalid enum.
    s.poolExport = PoolExport(std::max(0, poolExportCombo->currentIndex()));
    s.checkClientIp = checkClientIpBox->isChecked();
    s.replyTo = ReplyTo(std::max(0, replyToCombo->currentIndex()));
    s.allowedOriginsText = allowedOriginsEdit->text();
    s.allowedOrigins = ParseAllowedOrigins(s.allowedOriginsText);
    // An empty field converts to 0, which is read as no limit; the validator keeps the text to
    // digits.
    s.maxPairsPerPc = maxPairsEdit->text().toInt();
    return s;
}

void SettingsDialog::createWidgets()
{
    randomKeyBox->setChecked(setup_.randomKeyOrder());
    timeOutReleaseBox->setChecked(setup_.checksLeaseTimeOut());
    timeOutEdit->setText(QString::number(setup_.timeOutHours()));
    // The retention comes from the same setup file path, through the history settings' own reader.
    historyKeepDaysEdit->setValue(HistoryKeepDays(setup_.path()));

    // As the server reads them: a bad value shows its safe reading.
    const SecuritySettings s = ReadSecuritySettings(IniFile(setup_.path()));
    adminHostsEdit->setText(s.adminHostsText);
    poolExportCombo->setCurrentIndex(int(s.poolExport));
    checkClientIpBox->setChecked(s.checkClientIp);
    replyToCombo->setCurrentIndex(int(s.replyTo));
    allowedOriginsEdit->setText(s.allowedOriginsText);
    // A stored zero or negative limit shows as an empty field, so the no-limit placeholder
    // appears.
    maxPairsEdit->setText(s.maxPairsPerPc > 0 ? QString::number(s.maxPairsPerPc) : QString());
    // Needed even after the setters, because a setter that leaves a value unchanged, such as an
    // empty text on an empty field or index 0 on a combo already at 0, emits no change signal and
    // its help line would stay blank.
    explainChoices();
}

void SettingsDialog::saveSettings()
{
    // done becomes true only if setup_.save runs to its end inside Guarded.
    bool done = false;
    Guarded([&] {
        setup_.save(randomKeyBox->isChecked(), timeOutReleaseBox->isChecked(), timeOutEdit->text(),
                    securityChoices());
        done = true;
    });
    // Its own section: a bad hour does not keep it from being saved.
    bool kept = false;
    Guarded([&] {
        // Untouched, cdset.ini stays as it was.
        if (historyKeepDaysEdit->value() != HistoryKeepDays(setup_.path()))
            SaveHistoryKeepDays(setup_.path(), historyKeepDaysEdit->value());
        // kept is set even when nothing had to be written, because an unchanged value counts as
        // saved.
        kept = true;
    });
    // The confirmation needs both steps to have succeeded; a failure in one suppresses it but does
    // not undo the other step's write.
    done = done && kept;
    // Also after a bad hour: the security part was saved all the same.
    emit saved();
    // showMessage may have been emptied, and the box itself also runs through Guarded.
    if (done && showMessage)
        Guarded([this] { showMessage(QStringLiteral("저장 하였습니다")); });
}
