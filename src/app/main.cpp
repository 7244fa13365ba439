// Entry point of the launcher exe: one App on the stack, run inside a single-threaded COM apartment.
#include <windows.h>

#include <objbase.h>

#include "app/app.h"
#include "util/exception_boundary.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 1;
    {
        quorvel::App app;
        // Run has no ordinary way to throw; the workers are joined by the App's destructor.
        exitCode = quorvel::Guarded([&] { return app.Run(instance, showCommand); }, [](std::uint32_t) { return 1; });
        if (SUCCEEDED(com)) CoUninitialize();
    }  // the App, and with it GDI+, ends after COM
    return exitCode;
}
