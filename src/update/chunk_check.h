// The check of a big file by its chunk index: the index's chunk digests over the file's bytes, runs
// of chunks hashed side by side on the run's pool, rather than one whole-file hash on one thread.
// The manifest stays the authority: an index is used only when it is the one the manifest's line
// names and it names the manifest's size and digest for the file; anything else leaves the file to
// the whole hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_get.h"
#include "update/check/check_phase.h"
#include "update/check/verified_state.h"
#include "update/manifest/manifest.h"
#include "update/memory_transfers.h"
#include "update/patch/chunk_index.h"
#include "update/run_log.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {

// Smaller files are hashed whole: the index's request would cost more than the threads save.
inline constexpr std::uint64_t kChunkCheckMinBytes = 256ull << 20;
// Each task of the pool hashes a run of whole chunks of about this many bytes with its own handle.
inline constexpr std::uint64_t kChunkCheckSegmentBytes = 32ull << 20;

enum class ChunkMatch { Matches, Differs, Unreadable, Stopped };

// Whether every chunk of `index` has its digest over `file`'s bytes at the index's boundaries, and
// the file has the index's size. Runs of chunks of about `segmentBytes` go to threads of `pool`,
// each with its own file handle and one read buffer of 1 MiB; `stop` is looked at before each read.
ChunkMatch MatchChunkDigests(ThreadPool& pool, const std::filesystem::path& file, const ChunkIndex& index,
                             const StopSignal& stop, std::uint64_t segmentBytes = kChunkCheckSegmentBytes);

// Before the check: every listed file of at least `minBytes` with a chunk index line (`references`),
// not current by `verified`'s record and of the listed size on disk, checked by its index fetched
// from `host`. `known` gets one verdict per entry (Unknown where the file is left to the whole
// hash); a file found current is told to `verified`; the index of a file found outdated is left in
// `fetched` for its patch. `onFirst` (when given) is called once, before the first file is looked
// at. False only on `cancel`.
bool CheckBigFilesByChunks(ThreadPool& pool, HttpSession& session, const std::filesystem::path& clientDirectory,
                           const std::wstring& host, const ChunkIndexReferences& references,
                           const ManifestEntries& entries, std::uint64_t minBytes,
                           VerifiedStates* verified, const StopSignal& cancel, const RunLog& log,
                           std::vector<KnownVerdict>& known, FetchedChunkIndexes& fetched,
                           const std::function<void()>& onFirst = {});

}  // namespace quorvel
