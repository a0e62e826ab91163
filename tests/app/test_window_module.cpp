#include "BuildConfig.h"
#include "app/WindowModule.h"
#include "common/PellixError.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

std::string ZlibPath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

// What the executable prints before it ends: the file and the loader's
// reason, or the module's version when it is another release's.
TEST(WindowModule, ALoadThatFailsNamesTheFileAndTheReason)
{
    char folder[] = "/tmp/pellix-window-module.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string text = std::string(folder) + "/libpellix-window.so";
    std::ofstream(text) << "not a library\n";
    const std::string zlib = ZlibPath();
    ASSERT_FALSE(zlib.empty());

    const std::string own = BuildConfig::FileVersion;
    const struct {
        const char* name;
        std::string path;
        std::string serverVersion;
        std::string reason;
    } cases[] = {
        {"missing", std::string(folder) + "/absent.so", own, "cannot open shared object file"},
        {"not a library", text, own, "cannot load the window module " + text},
        {"no entry point", zlib, own, "has no pellixRunWindow"},
        {"another release's module", PELLIX_WINDOW_MODULE, "9.9.9.9", "is version " + own + ", the server 9.9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WindowModule module(c.path, QString::fromStdString(c.serverVersion));
            ADD_FAILURE() << "loaded";
        } catch (const PellixError& error) {
            const std::string message = error.message().toStdString();
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    ::unlink(text.c_str());
    ::rmdir(folder);
}

// The built module exports its entry point (the version script hides
// everything else) and every symbol it needs resolves.
TEST(WindowModule, TheBuiltModuleLoadsWithItsEntryPoint)
{
    EXPECT_NO_THROW(WindowModule module(PELLIX_WINDOW_MODULE, BuildConfig::FileVersion));
    void* handle = ::dlopen(PELLIX_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(::dlsym(handle, "_Z9RunServeriPPcRKSt8functionIFvR12PellixServerEE"), nullptr)
        << "the module exports its internals";
    ::dlclose(handle);
}

} // namespace
