// quorvel-example-settings OUTPUT: writes the release's example settings file (see example_settings.h).
// Runs under Wine during `make dist`, so the keys and defaults are the launcher's own.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "example_settings.h"
#include "quorvel_build_info.h"
#include "util/error_text.h"

namespace {

int Fail(const std::wstring& message) {
    fwprintf(stderr, L"quorvel-example-settings: %ls\n", message.c_str());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return Fail(L"usage: quorvel-example-settings OUTPUT");
    const std::wstring output = argv[1];
    quorvel::dist::ExampleSettings example;
    std::wstring error;
    if (!quorvel::dist::BuildExampleSettings(output + L".defaults.ini", QUORVEL_VERSION, example, error)) {
        return Fail(error);
    }
    for (const std::wstring& key : example.undocumentedKeys) {
        fwprintf(stderr, L"quorvel-example-settings: warning: no comment for %ls\n", key.c_str());
    }
    // Written whole to a temporary name first, so a failed run leaves no half file under the real name.
    const std::wstring partial = output + L".partial";
    {
        std::ofstream file(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
        file.write(example.text.data(), static_cast<std::streamsize>(example.text.size()));
        file.close();
        if (!file) {
            DeleteFileW(partial.c_str());
            return Fail(L"cannot write " + partial);
        }
    }
    if (!MoveFileExW(partial.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD moveError = GetLastError();
        DeleteFileW(partial.c_str());
        return Fail(L"cannot replace " + output + L": " + quorvel::WindowsErrorText(moveError));
    }
    return 0;
}
