#pragma once

#include "settings/SetupFile.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The settings dialog. Loads the file once, at creation; showing it again
// shows the controls as the operator left them. Closing only hides it.
class TfSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfSetup(SetupFile setup, QWidget* parent = nullptr);

    QCheckBox* CheckBox_Random_Key = nullptr;
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox_delete_timeout_use = nullptr;
    QLineEdit* Edit_TimeOut = nullptr;

    // Shows the confirmation; tests replace it to avoid a modal box.
    std::function<void(const QString&)> showMessage;

    void FormCreate();
    void Button1Click();

private:
    SetupFile setup_;
};
