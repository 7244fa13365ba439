#include "util/system_library.h"

#include <string>

namespace quorvel {

HMODULE LoadSystemLibrary(const wchar_t* name) {
    if (name == nullptr || *name == L'\0' || wcspbrk(name, L"\\/:") != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring path(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (length >= path.size()) {
        path.resize(length);
        length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    }
    if (length == 0 || length >= path.size()) {
        if (length != 0) SetLastError(ERROR_BUFFER_OVERFLOW);
        return nullptr;
    }
    path.resize(length);
    if (path.back() != L'\\') path += L'\\';
    path += name;
    // A full path, and the libraries it imports are looked for beside it first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC SystemProcedure(const wchar_t* library, const char* procedure) {
    HMODULE module = LoadSystemLibrary(library);
    if (module == nullptr) return nullptr;
    return GetProcAddress(module, procedure);
}

}  // namespace quorvel
