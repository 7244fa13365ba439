#include "util/paths.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

fs::path ExecutableDirectory() {
    constexpr DWORD kCapacity = 32768;
    std::wstring name(kCapacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), kCapacity);
    if (length == 0 || length >= kCapacity) return fs::current_path();
    name.resize(length);
    return fs::path(name).parent_path();
}

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

bool EnsureParentDirectory(const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return true;
    std::error_code error;
    const fs::file_status status = fs::status(parent, error);
    if (fs::exists(status)) return true;
    error.clear();
    fs::create_directories(parent, error);
    return !error && fs::is_directory(parent, error);
}

}  // namespace quorvel
