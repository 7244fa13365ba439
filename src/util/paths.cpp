#include "util/paths.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "util/error_code.h"

namespace quorvel {

namespace fs = std::filesystem;

fs::path RunningExecutablePath() {
    constexpr DWORD kCapacity = 32768;
    std::wstring name(kCapacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), kCapacity);
    if (length == 0 || length >= kCapacity) return {};
    name.resize(length);
    return fs::path(name);
}

fs::path ExecutableDirectory() {
    const fs::path exe = RunningExecutablePath();
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

std::wstring FullPathName(std::wstring_view path) {
    const std::wstring text(path);
    DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    // The answer can grow between the two calls (the working directory may change meanwhile).
    for (int attempt = 0; attempt < 3 && needed != 0; ++attempt) {
        std::wstring full(needed, L'\0');
        const DWORD written = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
        if (written == 0) return {};
        if (written < needed) {
            full.resize(written);
            return full;
        }
        needed = written;
    }
    return {};
}

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

bool EnsureParentDirectory(const fs::path& file, std::uint32_t& code) {
    code = 0;
    const fs::path parent = file.parent_path();
    if (parent.empty()) return true;
    std::error_code error;
    const fs::file_status status = fs::status(parent, error);
    if (fs::exists(status)) return true;
    error.clear();
    fs::create_directories(parent, error);
    if (!error && fs::is_directory(parent, error)) return true;
    code = WindowsCodeOf(error);
    if (code == 0) code = ERROR_PATH_NOT_FOUND;
    return false;
}

bool EnsureParentDirectory(const fs::path& file) {
    std::uint32_t ignored = 0;
    return EnsureParentDirectory(file, ignored);
}

}  // namespace quorvel
