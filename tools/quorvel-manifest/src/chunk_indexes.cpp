#include "chunk_indexes.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "platform.h"
#include "update/patch/patch_plan.h"
#include "util/sha256.h"

namespace quorvel::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBufferBytes = 1024 * 1024;

std::string HexDigest(Sha256& hash) {
    std::string digest;
    return hash.Finish(digest) ? digest : std::string();
}

}  // namespace

fs::path ChunkIndexFileOf(const fs::path& file) {
    fs::path index = file;
    index += std::string(kChunkIndexSuffix);
    return index;
}

bool WriteChunkIndex(const fs::path& file, const std::string& relativePath, const ChunkParameters& parameters,
                     ChunkIndexReference& reference, ChunkIndex& index, std::string& error) {
    ChunkIndex built;
    std::string readError;
    if (!BuildChunkIndexOfFile(file, parameters, built, readError)) {
        error = relativePath + ": " + readError;
        return false;
    }
    const std::string text = FormatChunkIndex(built);
    if (text.size() > kMaxChunkIndexBytes) {
        error = relativePath + ": its chunk index would be larger than the launcher reads";
        return false;
    }
    Sha256 hash;
    hash.Update(text.data(), text.size());
    std::string digest = HexDigest(hash);
    if (digest.empty()) {
        error = relativePath + ": the SHA-256 service failed";
        return false;
    }
    if (!ReplaceFileAtomically(ChunkIndexFileOf(file), text, error)) return false;
    reference = ChunkIndexReference{relativePath, text.size(), std::move(digest)};
    index = std::move(built);
    return true;
}

std::string ChunkIndexMismatch(std::string_view indexBytes, const fs::path& file) {
    ChunkIndex index;
    std::uint64_t badLine = 0;
    if (const ChunkIndexStatus status = ParseChunkIndex(indexBytes, index, badLine); status != ChunkIndexStatus::Ok) {
        return DescribeChunkIndexStatus(status, badLine);
    }
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(file, sizeError);
    if (sizeError) return "the file cannot be read: " + sizeError.message();
    if (size != index.fileSize) {
        return "the index describes " + std::to_string(index.fileSize) + " bytes, the file has " + std::to_string(size);
    }

    std::ifstream in(file, std::ios::binary);
    if (!in) return "the file cannot be opened";
    Sha256 fileHash;
    Sha256 chunkHash;
    std::vector<char> buffer(kReadBufferBytes);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const ChunkRecord& chunk = index.chunks[i];
        chunkHash.Reset();
        for (std::uint32_t left = chunk.length; left > 0;) {
            const std::size_t piece = std::min<std::size_t>(left, buffer.size());
            if (!in.read(buffer.data(), static_cast<std::streamsize>(piece))) return "the file cannot be read to its end";
            chunkHash.Update(buffer.data(), piece);
            fileHash.Update(buffer.data(), piece);
            left -= static_cast<std::uint32_t>(piece);
        }
        const std::string digest = HexDigest(chunkHash);
        if (digest.empty()) return "the SHA-256 service failed";
        if (digest != chunk.sha256) {
            return "chunk " + std::to_string(i + 1) + " (bytes " + std::to_string(offset) + " to " +
                   std::to_string(offset + chunk.length - 1) + ") differs from the file";
        }
        offset += chunk.length;
    }
    const std::string digest = HexDigest(fileHash);
    if (digest.empty()) return "the SHA-256 service failed";
    if (digest != index.fileSha256) return "the index's file digest differs from the file";
    return {};
}

namespace {

std::string ReferenceMismatch(const ChunkIndexReference& reference, std::string_view indexBytes) {
    if (indexBytes.size() != reference.indexSize) {
        return "the index has " + std::to_string(indexBytes.size()) + " bytes, the manifest names " +
               std::to_string(reference.indexSize);
    }
    Sha256 hash;
    hash.Update(indexBytes.data(), indexBytes.size());
    const std::string digest = HexDigest(hash);
    if (digest.empty()) return "the SHA-256 service failed";
    if (digest != reference.indexSha256) return "the index's SHA-256 differs from the manifest's";
    return {};
}

}  // namespace

bool IsIndexOfAnotherVersion(std::string_view indexBytes, std::uint64_t fileSize, const Sha256Digest& fileSha256) {
    ChunkIndex index;
    std::uint64_t badLine = 0;
    return ParseChunkIndex(indexBytes, index, badLine) == ChunkIndexStatus::Ok &&
           (index.fileSize != fileSize || index.fileSha256 != fileSha256.Hex());
}

std::string AnotherVersionProblem(const std::string& relativePath) {
    return "index of another version of " + relativePath +
           ": published before the file? Upload the index generate wrote with this version, beside its file";
}

std::string ReferencedIndexProblem(const ChunkIndexReference& reference, std::string_view indexBytes,
                                   const fs::path& file) {
    if (std::string problem = ReferenceMismatch(reference, indexBytes); !problem.empty()) return problem;
    return ChunkIndexMismatch(indexBytes, file);
}

std::string ReadReferencedIndex(const ChunkIndexReference& reference, std::string_view indexBytes, ChunkIndex& index) {
    if (std::string problem = ReferenceMismatch(reference, indexBytes); !problem.empty()) return problem;
    std::uint64_t badLine = 0;
    if (const ChunkIndexStatus status = ParseChunkIndex(indexBytes, index, badLine); status != ChunkIndexStatus::Ok) {
        return DescribeChunkIndexStatus(status, badLine);
    }
    return {};
}

std::vector<ChunkIndexReference> ReadIndexReferences(std::string_view manifest,
                                                     const std::vector<std::string>& listedPaths,
                                                     std::vector<std::string>& problems) {
    std::vector<ChunkIndexReference> references;
    std::string error;
    if (!ReadChunkIndexLines(manifest, references, error)) {
        problems.push_back("launchers would use no chunk index of this manifest: " + error);
        return {};
    }
    const std::set<std::string> listed(listedPaths.begin(), listedPaths.end());
    std::vector<ChunkIndexReference> usable;
    for (ChunkIndexReference& reference : references) {
        if (listed.count(reference.path) == 0) {
            problems.push_back(reference.path + ": a chunk index line for a file the manifest does not list");
        } else {
            usable.push_back(std::move(reference));
        }
    }
    return usable;
}

void WriteSiteChunkIndexes(const std::vector<SiteFile>& files, std::uint64_t minSize,
                           const ChunkParameters& parameters, std::string& lines, std::vector<std::string>& refusals) {
    for (const SiteFile& file : files) {
        if (file.size < minSize) continue;
        ChunkIndexReference reference;
        ChunkIndex index;
        std::string error;
        if (!WriteChunkIndex(file.fullPath, file.relativePath, parameters, reference, index, error)) {
            refusals.push_back(error);
        } else if (index.fileSize != file.size || index.fileSha256 != file.sha256) {
            refusals.push_back(file.relativePath + ": changed while it was being read; generate again");
        } else {
            lines += FormatChunkIndexLine(reference);
        }
    }
}

std::uint64_t PatchDownloadBytes(const ChunkIndex& oldIndex, const ChunkIndex& newIndex, std::uint64_t newIndexSize) {
    std::vector<PatchSource> sources;
    if (oldIndex.parameters == newIndex.parameters) sources.push_back({&oldIndex, false});
    const PatchPlan plan = MakePatchPlan(newIndex, sources);
    return IsPatchWorthIt(plan, newIndex.fileSize, newIndexSize) ? plan.fetchBytes + newIndexSize : newIndex.fileSize;
}

}  // namespace quorvel::tool
