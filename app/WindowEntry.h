#pragma once

// The one symbol the window module (libpellix-window.so, beside the
// executable) exports. It makes the QApplication, runs the server with its
// window and tray until the operator ends it, and returns the exit code.
// The caller holds the single-instance lock and has touched no other state
// of the core: the module carries its own copy of it.
extern "C" int pellixRunWindow(int argc, char** argv);

// The module's file name; app/CMakeLists.txt names the library alike.
inline constexpr const char WindowModuleFileName[] = "libpellix-window.so";
inline constexpr const char WindowEntryName[] = "pellixRunWindow";
