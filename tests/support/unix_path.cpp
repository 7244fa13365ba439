#include "support/unix_path.h"

#include <windows.h>

namespace quorvel::test {

std::string UnixPath(const std::filesystem::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(std::filesystem::absolute(path).c_str());
    if (name == nullptr) return {};
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

}  // namespace quorvel::test
