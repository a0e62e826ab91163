#pragma once

#include <QString>

#include <string>

// The window module, loaded from a file at run time so that the executable
// itself links no Qt Gui or Widgets: a server started with --headless never
// maps them. Stays mapped until the process ends (the toolkit keeps
// pointers into it), the handle is released with the object.
class WindowModule {
public:
    // Loads `path` and finds its entry point; throws PellixError with the
    // file name and the loader's reason when either fails, and when the
    // module's embedded version is not `serverVersion`: a module left from
    // another release would run its own, other server behind this one's
    // version.
    WindowModule(const std::string& path, const QString& serverVersion);
    ~WindowModule();
    WindowModule(const WindowModule&) = delete;
    WindowModule& operator=(const WindowModule&) = delete;

    // Runs the server with its window; returns its exit code.
    int run(int argc, char** argv) const;

private:
    void* handle_ = nullptr;
    int (*entry_)(int, char**) = nullptr;
};

// The module's path: beside the executable this process runs (symlinks
// resolved, as the kernel names it). Throws PellixError when the kernel
// does not tell.
std::string WindowModulePath();

// The folder the running executable is in (no trailing "/").
std::string ExecutableFolder();
