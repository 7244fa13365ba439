// Patching one changed file from its published chunk index, in two steps so that the run knows the
// bytes it will download before it starts: Prepare chunks the local copies (the old file, a
// download an earlier run left behind, other files the run replaces) and plans; Apply writes the
// download file from them and the fetched ranges, and checks it whole. Any false answer means: drop
// the patch and download the file whole, as without an index.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "update/patch/patch_file.h"
#include "update/patch/patch_plan.h"
#include "util/thread_pool.h"

namespace quorvel {

struct FilePatchRequest {
    std::filesystem::path target;    // the player's copy; may be missing
    std::filesystem::path download;  // where the new file is built (<target>.quorvel.tmp)
    std::vector<std::filesystem::path> otherSources;  // other local files whose chunks may serve
    std::uint64_t size = 0;          // the manifest's size and digest of the new file
    std::string sha256;
    std::uint64_t indexSize = 0;     // the index's size, as the manifest names it
};

struct PreparedPatch {
    PatchPlan plan;
    std::vector<std::filesystem::path> sources;  // in the plan's order
};

enum class PatchRefusal {
    None,
    IndexUnavailable,    // the run could not fetch the index, or it was not the one its line names
    IndexOfAnotherFile,  // the index's file size or digest is not the manifest's
    NothingLocal,        // no local copy to take chunks from
    NotWorthIt,          // the patch would fetch more than kPatchWorthPercent of the file
    Unreadable,          // a local copy could not be chunked
    Stopped,             // `stopped` said so while the local copies were chunked
    TooManyChunks,       // a local copy could hold more than kMaxLocalChunkRecords chunks
    RangesFailed,        // the run had given up on ranges before the file's turn (range_fetch.h)
};

// At most this many chunks of one local copy are held at once (about 150 bytes each with the plan):
// a copy that could cut into more, by its size and the index's minimum chunk, is not read and the
// file comes whole. With the tool's sizes that leaves copies up to 8 GiB to patch.
inline constexpr std::uint64_t kMaxLocalChunkRecords = 512 * 1024;

// Chunks the local copies with the index's parameters (on the threads of `pool` when given) and
// plans the patch. False, with the reason, when there is no patch to make; nothing is written either
// way. `stopped` is asked before every MiB or so of chunking.
bool PreparePatch(const FilePatchRequest& request, const ChunkIndex& remote, PreparedPatch& prepared,
                  PatchRefusal& refusal, const std::function<bool()>& stopped = {}, ThreadPool* pool = nullptr);

// A changed file that the run rebuilds from its chunk index and the local copies, planned before
// the downloads start so that the byte total counts only what will be fetched.
struct PatchJob {
    ChunkIndex remote;
    FilePatchRequest request;
    PreparedPatch prepared;
};

// Carries out every Fetch step of the plan into the file through FetchedRangeWriter (the run's
// range requests, spread over its downloads as it likes); false when any range failed. The whole
// file's digest is taken on a thread of the pool meanwhile, following the ranges as they complete.
using RangeFetcher = std::function<bool(const PatchPlan& plan, const ChunkIndex& remote, PatchFile& file)>;

enum class PatchFailure { None, Open, Copy, Fetch, Finish, Verify };

// Writes the download file: local copies first, then the fetched ranges, then cut to size and
// checked against the manifest's size and SHA-256 (the digest taken in file order on a thread of
// `digestPool` as the parts land, read back from the file; on this thread at the end when the pool
// has none free). False with the step and Windows error when any of it fails; the download file
// then holds bytes that only chunk digests may vouch for, and the caller either downloads the file
// whole over it or leaves it for a later run to take chunks from. `stopped` is asked between the
// pieces of every copy and of the digest.
bool ApplyPatch(const FilePatchRequest& request, const ChunkIndex& remote, const PreparedPatch& prepared,
                const RangeFetcher& fetchRanges, const std::function<bool()>& stopped, ThreadPool& digestPool,
                PatchFailure& failure, DWORD& code);

}  // namespace quorvel
