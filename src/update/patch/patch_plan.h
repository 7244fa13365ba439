// How to rebuild a file from its published chunk index: each chunk is copied from a local file that
// holds the same bytes (the old copy, a download an earlier run left behind) or fetched from the
// site by a range request, adjacent missing chunks in one range. Values in, values out; the run
// does the reading, requests and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/patch/chunk_index.h"
#include "util/sha256.h"

namespace quorvel {

enum class PatchStep {
    CopyLocal,    // read from a local source, written at the target offset
    KeepInPlace,  // already at the target offset of the download file being written: nothing to do
    Fetch,        // a range request
};

// A local file whose chunks a patch may reuse, chunked with the remote index's parameters. The
// download file itself (left by an interrupted run) is rebuilt in place: its chunks count only
// where they already sit, so no write of the patch ever lands on bytes it still needs; its index
// may list the digests of its bytes at the remote index's own chunks, which finds every chunk in
// place whatever lies between them.
struct PatchSource {
    const ChunkIndex* chunks = nullptr;
    bool inPlace = false;
};

struct PatchOperation {
    PatchStep step = PatchStep::Fetch;
    std::uint64_t targetOffset = 0;  // where the bytes go in the rebuilt file
    std::uint64_t length = 0;
    std::size_t source = 0;          // CopyLocal, KeepInPlace: index into the local sources
    std::uint64_t sourceOffset = 0;  // CopyLocal, KeepInPlace: where the bytes are in that source
    std::size_t firstChunk = 0;      // the remote index's chunks this operation yields
    std::size_t chunkCount = 0;

    friend bool operator==(const PatchOperation&, const PatchOperation&) = default;
};

struct PatchPlan {
    std::vector<PatchOperation> operations;  // in target order, covering the file once
    std::uint64_t fetchBytes = 0;
    std::uint64_t reusedBytes = 0;  // copied or kept
    std::size_t fetchCount = 0;
};

// One range request at most this long, so that a long missing stretch (an appended part) can be
// spread over the parallel downloads and a retry repeats little.
inline constexpr std::uint64_t kMaxFetchRangeBytes = 4 * 1024 * 1024;

// A chunk already in place is kept; otherwise it is copied from the first source that holds its
// digest and length (from the one that continues the previous copy when several do), or fetched.
PatchPlan MakePatchPlan(const ChunkIndex& remote, const std::vector<PatchSource>& localSources,
                        std::uint64_t maxFetchBytes = kMaxFetchRangeBytes);

// A patch that would still fetch more than this share of the file, index included, is not worth
// its requests: the file is downloaded whole.
inline constexpr std::uint64_t kPatchWorthPercent = 70;
bool IsPatchWorthIt(const PatchPlan& plan, std::uint64_t fileSize, std::uint64_t indexSize);

// Checks the body of one Fetch operation as it arrives, chunk by chunk against the remote index.
class FetchedRangeCheck {
public:
    // `remote` must outlive the check.
    FetchedRangeCheck(const ChunkIndex& remote, const PatchOperation& fetch);

    // False, and false from then on, once a chunk's digest differs or more bytes arrive than the
    // range holds.
    bool Update(const void* data, std::size_t size);
    // True only when the whole range arrived and every chunk in it matched.
    bool Complete() const { return !failed_ && chunk_ == end_; }

private:
    const ChunkIndex& remote_;
    std::size_t chunk_;
    std::size_t end_;
    std::uint32_t chunkReceived_ = 0;
    Sha256 hash_;
    bool failed_ = false;
};

}  // namespace quorvel
