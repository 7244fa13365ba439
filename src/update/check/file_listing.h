// What a folder listing tells of a client's files without opening one: each listed file's size,
// last write time, change time and identity (volume serial number and file id), from one
// GetFileInformationByHandleEx (FileIdBothDirectoryInfo) listing per folder, which Windows has
// given since Vista.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest/manifest.h"

namespace quorvel {

struct FileState {
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;  // FILETIME units
    std::uint64_t changeTime = 0;     // FILETIME units
    std::uint64_t fileId = 0;         // unique on its volume
    std::uint32_t volumeSerial = 0;
    bool operator==(const FileState&) const = default;
};

// NTFS keeps fine times and 64-bit file ids that name one file; FAT32 keeps 2 s and exFAT 10 ms,
// neither has ids, and ReFS ids need 128 bits, which the folder listing does not give.
bool FileSystemKeepsFileStates(std::wstring_view fileSystemName);

// A state, or none, for each entry of a listing, in 32 bytes an entry: every file of one listing
// lies on the client folder's volume, whose serial number is kept once.
class ListedStates {
public:
    ListedStates() = default;
    ListedStates(std::size_t count, std::uint32_t volumeSerial);

    std::size_t size() const noexcept { return held_.size(); }
    std::optional<FileState> operator[](std::size_t index) const noexcept;
    // A state on another volume than the listing's counts as none.
    void Set(std::size_t index, const std::optional<FileState>& state) noexcept;

private:
    struct Held {
        std::uint64_t size = 0;
        std::uint64_t lastWriteTime = 0;
        std::uint64_t changeTime = 0;
        std::uint64_t fileId = 0;
    };
    std::vector<Held> held_;
    std::vector<bool> present_;
    std::uint32_t volumeSerial_ = 0;
};

// The state of each of `entries` as its folder lists it (one listing per folder, no file opened);
// nothing where the file is not found, is not a plain file, lies below a link or mount point, or on
// a file system that FileSystemKeepsFileStates refuses. With `only`, just the entries it marks.
struct FileListing {
    ListedStates states;
    // Full paths of the plain files named "*.quorvel.tmp" (kTemporaryFileSuffix) in the folders
    // listed and the client folder itself; nothing when the folders were not listed.
    std::optional<std::vector<std::wstring>> leftovers;
};
FileListing ListFileStates(const std::filesystem::path& clientDirectory, const ManifestEntries& entries,
                           const std::vector<bool>* only = nullptr);

}  // namespace quorvel
