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

// True when the command line has --headless, or the environment has
// PELLIX_HEADLESS=1: a headless server leaves that in its environment, so
// the update installer it starts, and the new server the installer starts,
// run headless too (a windowed start would end at once without a display).
bool HeadlessRequested(int argc, char** argv);
// Leaves PELLIX_HEADLESS=1 for the processes this one starts. Call before
// any thread runs.
void KeepHeadlessForChildren();
