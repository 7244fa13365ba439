// The chunk indexes an update site carries beside its big files (update/chunk_index.h): writing
// one, and checking that one describes exactly the file it sits beside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/chunk_index.h"
#include "update/chunk_index_line.h"

namespace quorvel::tool {

// Files at or above this size get an index unless the operator says otherwise.
inline constexpr std::uint64_t kDefaultChunksMinSize = 1024 * 1024;

// `file` with kChunkIndexSuffix appended.
std::filesystem::path ChunkIndexFileOf(const std::filesystem::path& file);

// Chunks `file`, replaces its index file beside it in one rename (a reader sees the old index or
// the new one) and fills the manifest's reference to it under `relativePath` (UTF-8, as listed)
// and `index` with what was written, whose fileSize and fileSha256 the caller may compare with
// its own reading of the file. False with `error` when the file cannot be read or the index not
// written; no index file is left half-written.
bool WriteChunkIndex(const std::filesystem::path& file, const std::string& relativePath,
                     const ChunkParameters& parameters, ChunkIndexReference& reference, ChunkIndex& index,
                     std::string& error);

// Empty when `indexBytes` is a valid index of exactly the bytes of `file` (size, whole digest and
// every chunk's length and digest); otherwise the first problem, for the operator.
std::string ChunkIndexMismatch(std::string_view indexBytes, const std::filesystem::path& file);

}  // namespace quorvel::tool
