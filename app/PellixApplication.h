#pragma once

#include <QApplication>

// The application object. Errors that slip past every handler boundary end
// in ProcessExcept instead of ending the program.
class PellixApplication : public QApplication {
public:
    PellixApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
