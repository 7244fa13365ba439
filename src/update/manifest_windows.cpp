// The manifest rules on Windows: the text rules of manifest.cpp with the system's own full-path
// normalisation.
#include "update/manifest.h"

#include <windows.h>

namespace quorvel {

namespace {

std::wstring FullPathName(std::wstring_view path) {
    const std::wstring text(path);
    DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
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

}  // namespace

bool IsInsideDirectory(const std::filesystem::path& directory, std::wstring_view relativePath) {
    return IsInsideDirectory(directory.native(), relativePath, &FullPathName);
}

bool ParseManifest(std::string_view manifest, const std::filesystem::path& clientDirectory,
                   std::vector<ManifestEntry>& entries, std::wstring& error) {
    return ParseManifest(manifest, clientDirectory.native(), &FullPathName, entries, error);
}

}  // namespace quorvel
