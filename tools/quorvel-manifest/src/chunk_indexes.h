// The chunk indexes an update site carries beside its big files (update/chunk_index.h): writing
// one, and checking that one describes exactly the file it sits beside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/patch/chunk_index.h"
#include "update/patch/chunk_index_line.h"
#include "util/sha256_digest.h"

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

// Empty when `indexBytes` is the index `reference` names (its size and SHA-256) and describes
// exactly `file`; otherwise the first problem, for the operator.
std::string ReferencedIndexProblem(const ChunkIndexReference& reference, std::string_view indexBytes,
                                   const std::filesystem::path& file);

// True when `indexBytes` read as a valid index of another file than the listed one (`fileSize`,
// `fileSha256`): an index of another version of the file, left on the site or uploaded without it.
bool IsIndexOfAnotherVersion(std::string_view indexBytes, std::uint64_t fileSize, const Sha256Digest& fileSha256);

// "index of another version of PATH: published before the file?", with what to do about it.
std::string AnotherVersionProblem(const std::string& relativePath);

// Empty when `indexBytes` is the index `reference` names (its size and SHA-256) and reads as a
// valid index, which is then in `index`; otherwise the first problem, for the operator.
std::string ReadReferencedIndex(const ChunkIndexReference& reference, std::string_view indexBytes, ChunkIndex& index);

// The manifest's reference lines, read as a launcher reads them; each that names no listed file
// (`listedPaths`, UTF-8 as in the file lines) or cannot be read at all is a problem.
std::vector<ChunkIndexReference> ReadIndexReferences(std::string_view manifest,
                                                     const std::vector<std::string>& listedPaths,
                                                     std::vector<std::string>& problems);

// A file of the site as the manifest lists it.
struct SiteFile {
    std::string relativePath;  // UTF-8, as in its manifest line
    std::filesystem::path fullPath;
    std::uint64_t size = 0;
    std::string sha256;
};

// Writes the index of every file of at least `minSize` bytes and appends the manifest's reference
// lines for them to `lines`, in the files' order. A file that cannot be chunked, or whose index does
// not match the size and digest given for it (it changed while it was read), is a refusal.
void WriteSiteChunkIndexes(const std::vector<SiteFile>& files, std::uint64_t minSize,
                           const ChunkParameters& parameters, std::string& lines, std::vector<std::string>& refusals);

// The bytes a player holding the file of `oldIndex` downloads for the file of `newIndex` when the
// manifest names its index of `newIndexSize` bytes: the index and the missing chunks, or the whole
// file when that patch is not worth it (as the launcher decides). A player holding a file chunked
// with other parameters reuses nothing.
std::uint64_t PatchDownloadBytes(const ChunkIndex& oldIndex, const ChunkIndex& newIndex, std::uint64_t newIndexSize);

}  // namespace quorvel::tool
