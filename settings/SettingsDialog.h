#pragma once

#include "settings/SecuritySettings.h"
#include "settings/SetupFile.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The settings dialog. Loads the file once, at creation; showing it again
// shows the controls as the operator left them. Closing only hides it.
// Below the three original settings, the room's security, each choice
// explained in one line under its control; one save button at the bottom.
class TfSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfSetup(SetupFile setup, QWidget* parent = nullptr);

    QCheckBox* CheckBox_Random_Key = nullptr;
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox_delete_timeout_use = nullptr;
    QLineEdit* Edit_TimeOut = nullptr;
    QSpinBox* Edit_HistoryKeepDays = nullptr;   // [history] keep_days; 0 keeps every day

    QGroupBox* GroupBox_Security = nullptr;
    QLineEdit* Edit_AdminHosts = nullptr;
    QLabel* Label_AdminHosts_Help = nullptr;
    QComboBox* ComboBox_PoolExport = nullptr;   // items for "all", "admin", "off", in Korean words
    QLabel* Label_PoolExport_Help = nullptr;
    QCheckBox* CheckBox_Check_Client_Ip = nullptr;
    QLabel* Label_Check_Client_Ip_Help = nullptr;
    QComboBox* ComboBox_ReplyTo = nullptr;      // items for "channel", "asker", in Korean words
    QLabel* Label_ReplyTo_Help = nullptr;
    QLineEdit* Edit_AllowedOrigins = nullptr;
    QLabel* Label_AllowedOrigins_Help = nullptr;
    QLineEdit* Edit_MaxPairs = nullptr;         // empty: no limit
    QLabel* Label_MaxPairs_Help = nullptr;

    // Shows the confirmation; tests replace it to avoid a modal box.
    std::function<void(const QString&)> showMessage;

    void FormCreate();
    void Button1Click();

    // The security settings as the controls show them.
    SecuritySettings securityChoices() const;

    // One line per choice, as the dialog shows it under the control.
    static QString poolExportHelp(PoolExport mode);
    static QString checkClientIpHelp(bool on);
    static QString replyToHelp(ReplyTo mode);
    static QString adminHostsHelp(const QString& text);
    static QString allowedOriginsHelp(const SecuritySettings& settings);
    static QString maxPairsHelp(int maxPairs);
    // The words the choices show (the file keeps "all", "asker" and so on).
    static QString poolExportChoice(PoolExport mode);
    static QString replyToChoice(ReplyTo mode);

signals:
    // The file may have changed (after every press of the save button).
    void saved();

private:
    void createSecurityControls();
    void createRetentionControl();
    void explainChoices();

    SetupFile setup_;
};
