/*
 * Loads the window module with dlopen and resolves its entry symbol. It then compares the module's
 * embedded version with the server's before the object can be used. A failure at any step closes
 * the handle and throws PellixError; run() simply forwards to the entry.
 */
#include "app/WindowModule.h"
#include "app/WindowEntry.h"

#include "common/ExecutableInfo.h"
#include "common/PellixError.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

QString LoaderError()
{
    const char* reason = ::dlerror();
    return QString::fromLocal8Bit(reason ? reason : "unknown reason");
}

} // namespace

WindowModule::WindowModule(const std::string& path, const QString& serverVersion)
{
    // RTLD_LOCAL: the module's symbols stay its own. RTLD_NODELETE: Qt keeps
    // pointers into a loaded library (meta-objects, resources, exit handlers)
    // until it ends, so the module is never unmapped before the process.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_)
        throw PellixError(QStringLiteral("cannot load the window module %1: %2")
                              .arg(QString::fromLocal8Bit(path.c_str()), LoaderError()));
    ::dlerror();
    // The dlerror() call just above clears any stale error, so a null result here reports this
    // lookup's own reason.
    entry_ = reinterpret_cast<int (*)(int, char**)>(::dlsym(handle_, WindowEntryName));
    if (!entry_) {
        const QString reason = LoaderError();
        ::dlclose(handle_);
        throw PellixError(QStringLiteral("the window module %1 has no %2: %3")
                              .arg(QString::fromLocal8Bit(path.c_str()), QLatin1String(WindowEntryName), reason));
    }
    const QString moduleVersion = GetAppVersionStr(QString::fromLocal8Bit(path.c_str()));
    // This check runs after the symbol lookup, so a module that has the right entry but comes from
    // another release is still refused.
    if (moduleVersion != serverVersion) {
        ::dlclose(handle_);
        throw PellixError(QStringLiteral("the window module %1 is version %2, the server %3")
                              .arg(QString::fromLocal8Bit(path.c_str()), moduleVersion, serverVersion));
    }
}

WindowModule::~WindowModule()
{
    ::dlclose(handle_);
}

int WindowModule::run(int argc, char** argv) const
{
    return entry_(argc, argv);
}

std::string ExecutableFolder()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw PellixError(QStringLiteral("cannot find the executable's folder: /proc/self/exe unreadable"));
    std::string folder(self, static_cast<size_t>(length));
    // Erases from the last slash on, so "/opt/p/Pellix" becomes "/opt/p" with no trailing slash;
    // WindowModulePath adds the slash back.
    folder.erase(folder.rfind('/'));
    return folder;
}

std::string WindowModulePath()
{
    return ExecutableFolder() + '/' + WindowModuleFileName;
}
