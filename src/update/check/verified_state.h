// What the launcher knew of the client's files when it last verified them, so that a start finds an
// unchanged file current without reading it. For each file hashed to its manifest digest, or
// downloaded and checked, the record keeps the size, last write time, change time and identity
// (volume serial number and file id) the folder listing gave, with the digest. A listed file is
// current without a read when its listing shows that very state and the record's digest is the
// manifest's; every other file is hashed.
//
// One record per client folder identity, in the user's profile (VerifiedState in
// UserLauncherFolder()), never in the client folder: no manifest can list or overwrite it,
// `generate` never sees it, and a copied folder does not take it along. A record that is
// unreadable, of another format, or of another folder (identity, volume or folder id) is ignored as
// a whole and rebuilt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest/manifest.h"

namespace quorvel {

inline constexpr std::uint32_t kVerifiedStateFormat = 1;
// Far above any real client; a record claiming more is not read.
inline constexpr std::uint64_t kMaxVerifiedFiles = 1u << 20;
// Records kept at most, one per client folder; the least recently written go first.
inline constexpr std::size_t kMaxVerifiedStateFolders = 64;
// A file written or changed this shortly (FILETIME units, 2 s) before the run began could be changed
// again within the same tick of the file system's clock without its times moving: it is not
// recorded, and the next start hashes it.
inline constexpr std::uint64_t kUnsettledFileTime = 20'000'000;

struct FileState {
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;  // FILETIME units
    std::uint64_t changeTime = 0;     // FILETIME units
    std::uint64_t fileId = 0;         // unique on its volume
    std::uint32_t volumeSerial = 0;
    bool operator==(const FileState&) const = default;
};

struct VerifiedFile {
    FileState state;
    std::array<std::uint8_t, 32> digest{};
    bool operator==(const VerifiedFile&) const = default;
};

// The client folder a record belongs to.
struct ClientFolderStamp {
    std::wstring identity;  // ClientFolderIdentity (manifest/version_record.h)
    std::uint32_t volumeSerial = 0;
    std::uint64_t folderId = 0;
    bool operator==(const ClientFolderStamp&) const = default;
};

// False when the folder cannot be opened: nothing is then recorded or trusted.
bool StampClientFolder(const std::filesystem::path& clientDirectory, ClientFolderStamp& stamp);

enum class VerifiedStateRead {
    Read,
    Missing,
    Unreadable,   // cut short, damaged, out of bounds, or not in its own order
    Foreign,      // not a record, or of another format
    OtherFolder,  // another folder's, or this path's on another volume
};

// The record's bytes for `folder`: the files in (volume, file id) order, one entry per file.
std::string FormatVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files);
// `files` filled only when Read.
VerifiedStateRead ParseVerifiedState(std::string_view bytes, const ClientFolderStamp& folder,
                                     std::vector<VerifiedFile>& files);

// Where the record of `folder` is kept; empty when the profile folder is unknown.
std::filesystem::path VerifiedStateFile(const ClientFolderStamp& folder);
VerifiedStateRead ReadVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile>& files);
// Replaced atomically; the store then drops the least recently written records beyond
// kMaxVerifiedStateFolders.
bool WriteVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files);

// NTFS keeps fine times and 64-bit file ids that name one file; FAT32 keeps 2 s and exFAT 10 ms,
// neither has ids, and ReFS ids need 128 bits, which the folder listing does not give.
bool FileSystemKeepsFileStates(std::wstring_view fileSystemName);

// The state of each of `entries` as its folder lists it (one listing per folder, no file opened);
// nothing where the file is not found, is not a plain file, lies below a link or mount point, or on
// a file system that FileSystemKeepsFileStates refuses. With `only`, just the entries it marks.
struct FileListing {
    std::vector<std::optional<FileState>> states;
    // Full paths of the plain files named "*.quorvel.tmp" (kTemporaryFileSuffix) in the folders
    // listed and the client folder itself; nothing when the folders were not listed.
    std::optional<std::vector<std::wstring>> leftovers;
};
FileListing ListFileStates(const std::filesystem::path& clientDirectory, const std::vector<ManifestEntry>& entries,
                           const std::vector<bool>* only = nullptr);

// `hex` as 32 bytes; false unless it is 64 hexadecimal characters.
bool DigestBytes(std::string_view hex, std::array<std::uint8_t, 32>& bytes);

// One run's use of the record. Nothing here fails the run: a record that cannot be read or
// written only means more hashing.
class VerifiedStates {
public:
    // Looks at the record's head. With `trustRecord` false (the player's full verification) no file
    // is taken as current from it, but it is written anew at the end. `now` stands for the system
    // time.
    VerifiedStates(const std::filesystem::path& clientDirectory, bool trustRecord,
                   std::optional<std::uint64_t> now = std::nullopt) noexcept;
    ~VerifiedStates();
    VerifiedStates(const VerifiedStates&) = delete;
    VerifiedStates& operator=(const VerifiedStates&) = delete;

    // Whether a record of this folder may be trusted: before List, as far as its head tells; after
    // List, once read and checked whole.
    bool TrustsRecord() const noexcept;
    // After List: what reading the record gave (Missing when the folder could not be stamped).
    VerifiedStateRead RecordRead() const noexcept;
    // After List: the entries current by the record alone.
    std::size_t UnchangedCount() const noexcept;
    // After List: the leftover downloads its listing saw (FileListing::leftovers).
    const std::optional<std::vector<std::wstring>>& Leftovers() const noexcept;
    // The manifest asks for the full check: nothing is taken from the record.
    void DistrustRecord() noexcept;
    // Lists the states of `entries`, which must outlive this object.
    void List(const std::vector<ManifestEntry>& entries) noexcept;

    // From any thread, after List: whether entry `index` is current by the record alone.
    bool Unchanged(std::size_t index) const noexcept;
    // From any thread, each index from one thread only: entry `index` was hashed to its digest.
    void Verified(std::size_t index) noexcept;
    // Entry `entry` (one of those listed) was downloaded, checked and put in place.
    void Replaced(const ManifestEntry* entry) noexcept;
    // Writes the record of every file known current now.
    void Save() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
