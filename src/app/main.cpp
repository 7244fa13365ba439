// Entry point of the launcher exe: one App on the stack, run inside a single-threaded COM apartment.
#include <windows.h>

#include <objbase.h>

#include "app/app.h"
#include "quorvel_build_info.h"
#include "update/manifest/update_sources.h"
#include "util/exception_boundary.h"
#include "util/paths.h"
#include "util/support_log.h"

namespace {

// The manifest keys of this build (CMake option QUORVEL_MANIFEST_PUBLIC_KEY), given to the exe
// alone: compiled in, never read from the settings file, which a manifest may list.
#ifdef QUORVEL_MANIFEST_PUBLIC_KEY
constexpr const char* kBuiltInManifestKeys = QUORVEL_MANIFEST_PUBLIC_KEY;
#else
constexpr const char* kBuiltInManifestKeys = "";
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    int exitCode = 1;
    {
        // The support log a player can send to the operator; it outlives the App and its workers.
        quorvel::SupportLog supportLog(quorvel::ExecutableDirectory(), quorvel::UserLauncherFolder());
        supportLog.Write(std::string_view("launcher " QUORVEL_VERSION " (" QUORVEL_COMMIT ") started"));
        quorvel::App app;
        app.SetSupportLog(&supportLog);
        app.SetUpdateSources(quorvel::BuiltInUpdateSources(kBuiltInManifestKeys));
        // The settings and the pictures load while COM starts (which loads the display driver).
        app.BeginStartup();
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Run has no ordinary way to throw; the workers are joined by the App's destructor.
        exitCode = quorvel::Guarded([&] { return app.Run(instance, showCommand); }, [](std::uint32_t) { return 1; });
        if (SUCCEEDED(com)) CoUninitialize();
    }  // the App, and with it GDI+, ends after COM
    return exitCode;
}
