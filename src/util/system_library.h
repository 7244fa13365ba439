// System libraries the launcher loads when it first needs them instead of importing them, so a
// start does not pay for their start-up work before the window shows.
#pragma once

#include <windows.h>

namespace quorvel {

// `name` (a bare file name such as L"shell32.dll") from the system folder only, never from the
// exe's folder or the working directory, where files from the download live. The library stays
// loaded for the life of the process. Null on failure, with GetLastError() set.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The address of `procedure` in the system library `library`, or null (GetLastError() set).
FARPROC SystemProcedure(const wchar_t* library, const char* procedure);

// As SystemProcedure, cast to the function type the caller declares.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* procedure) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemProcedure(library, procedure)));
}

}  // namespace quorvel
