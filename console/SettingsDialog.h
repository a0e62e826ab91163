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
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(SetupFile setup, QWidget* parent = nullptr);

    QCheckBox* randomKeyBox = nullptr;
    QPushButton* saveButton = nullptr;
    QCheckBox* timeOutReleaseBox = nullptr;
    QLineEdit* timeOutEdit = nullptr;
    QSpinBox* historyKeepDaysEdit = nullptr;   // [history] keep_days; 0 keeps every day

    QGroupBox* securityGroup = nullptr;
    QLineEdit* adminHostsEdit = nullptr;
    QLabel* adminHostsHelpLabel = nullptr;
    QComboBox* poolExportCombo = nullptr;   // items for "all", "admin", "off", in Korean words
    QLabel* poolExportHelpLabel = nullptr;
    QCheckBox* checkClientIpBox = nullptr;
    QLabel* checkClientIpHelpLabel = nullptr;
    QComboBox* replyToCombo = nullptr;      // items for "channel", "asker", in Korean words
    QLabel* replyToHelpLabel = nullptr;
    QLineEdit* allowedOriginsEdit = nullptr;
    QLabel* allowedOriginsHelpLabel = nullptr;
    QLineEdit* maxPairsEdit = nullptr;         // empty: no limit
    QLabel* maxPairsHelpLabel = nullptr;

    // Shows the confirmation; tests replace it to avoid a modal box.
    std::function<void(const QString&)> showMessage;

    void createWidgets();
    void saveSettings();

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
