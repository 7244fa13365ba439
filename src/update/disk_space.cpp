#include "update/disk_space.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

std::uint64_t BytesTheRunWrites(const fs::path& clientDirectory, const std::vector<const ManifestEntry*>& downloads) {
    std::uint64_t total = 0;
    for (const ManifestEntry* entry : downloads) {
        std::uint64_t held = 0;
        std::error_code error;
        const fs::path download = (clientDirectory / entry->path).native() + kTemporaryFileSuffix;
        const std::uint64_t size = fs::file_size(download, error);
        if (!error) held = std::min(size, entry->size);
        total += entry->size - held;
    }
    return total;
}

std::optional<std::uint64_t> FreeBytesOf(const fs::path& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

std::wstring VolumeNameOf(const fs::path& folder) {
    std::vector<wchar_t> root(MAX_PATH + 1);
    if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return folder.root_name().native();
    }
    std::wstring name(root.data());
    if (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    return name;
}

bool IsDiskFullCode(std::uint32_t code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

}  // namespace quorvel
