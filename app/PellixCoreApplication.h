#pragma once

#include <QCoreApplication>

// The application object of a server without a window (--headless): no Qt
// Gui, no platform plugin, no display. Errors that slip past every handler
// boundary end in ProcessExcept instead of ending the program, as in the
// window's application object.
class PellixCoreApplication : public QCoreApplication {
public:
    PellixCoreApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// True when the command line asks for the server without a window.
bool HeadlessRequested(int argc, char** argv);
