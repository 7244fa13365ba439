// The record of verified files of one client folder: for each file the state its folder listing
// gave when the launcher last verified it (file_listing.h), with its digest. Versioned, checked by
// a SHA-256 of its bytes, read and written a block at a time, replaced atomically. One record per
// client folder identity in the user's profile (VerifiedState in UserLauncherFolder()), never in
// the client folder: no manifest can list or overwrite it, `generate` never sees it, and a copied
// folder does not take it along. A record that is unreadable, of another format, or of another
// folder (identity, volume or folder id) is ignored as a whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/check/file_listing.h"
#include "util/sha256_digest.h"

namespace quorvel {

inline constexpr std::uint32_t kVerifiedStateFormat = 1;
// Far above any real client; a record claiming more is not read.
inline constexpr std::uint64_t kMaxVerifiedFiles = 1u << 20;
// Records kept at most, one per client folder; the least recently used go first.
inline constexpr std::size_t kMaxVerifiedStateFolders = 64;

struct VerifiedFile {
    FileState state;
    Sha256Digest digest;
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
// The same without holding the files: each goes to `take` in (volume, file id) order as it is
// read; what `take` made of them counts only when the result is Read.
VerifiedStateRead StreamVerifiedState(const ClientFolderStamp& folder,
                                      const std::function<void(const VerifiedFile&)>& take);
// Whether the record's head names `folder` (its bytes after the head not read, nor checked).
bool RecordHeadNamesFolder(const ClientFolderStamp& folder);
// Marks the record as used now, for the store's bound.
void MarkRecordUsed(const ClientFolderStamp& folder);

// Replaced atomically; the store then drops the least recently used records beyond
// kMaxVerifiedStateFolders.
bool WriteVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files);
// The same for `count` files, `fileAt(k)` the k-th in strict (volume, file id) order, made a block
// at a time.
bool WriteVerifiedStateOf(const ClientFolderStamp& folder, std::size_t count,
                          const std::function<VerifiedFile(std::size_t)>& fileAt);

}  // namespace quorvel
