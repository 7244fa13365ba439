// Whether the client folder's volume can hold what a run is about to write, asked before the
// first byte: a run that cannot finish should not fetch what it can never store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/manifest/manifest.h"

namespace quorvel {

// What the run writes: each file's new size (its download lives beside the old copy until it
// replaces it), less what a download file an earlier run left beside it already holds.
std::uint64_t BytesTheRunWrites(const std::filesystem::path& clientDirectory,
                                const std::vector<const ManifestEntry*>& downloads);

// Free bytes this user may write on the volume that holds `folder`; nothing when the system
// cannot say (the run then goes on, as before the check).
std::optional<std::uint64_t> FreeBytesOf(const std::filesystem::path& folder);

// "C:" for a folder on drive C, the volume's own root otherwise ("\\server\share").
std::wstring VolumeNameOf(const std::filesystem::path& folder);

// Whether a failed write's code says the volume is full.
bool IsDiskFullCode(std::uint32_t code);

}  // namespace quorvel
