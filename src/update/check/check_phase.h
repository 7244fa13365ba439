// The check phase of the update run: which listed files differ from the local ones, by size and then
// by SHA-256, with several files hashed at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "update/check/early_hashes.h"
#include "update/check/verified_state.h"
#include "update/manifest/manifest.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {

// At most this many threads hash local files, fewer on a machine with fewer cores.
inline constexpr unsigned kMaximumCheckThreads = 4;

// What the run already knows of a listed file before the check looks at it (a big file checked by
// its chunk digests, chunk_check.h): Unknown files are checked as always.
enum class KnownVerdict : unsigned char { Unknown, Current, Outdated };

// Threads for checking `entries` files on this machine: 1 to kMaximumCheckThreads.
unsigned CheckThreadCount(std::size_t entries);

// True with the entries that need a download in `outdated`, in manifest order, the files hashed on
// threads of `pool`. False only when `cancel` is seen, which ends the hashing of every file within
// one read. `onCount` gets the number of files checked so far, on the calling thread, a few times a
// second. A file `early` (stopped) has a digest of is not read again. A file `verified` (listed)
// finds unchanged is current without a read; every file hashed to its digest is told to it. An entry
// `known` (one verdict per entry, when given) holds a verdict for is taken as that, unread.
bool FindOutdatedFiles(ThreadPool& pool, const std::filesystem::path& clientDirectory,
                       const ManifestEntries& entries,
                       const StopSignal& cancel, const std::function<void(std::size_t checked)>& onCount,
                       std::vector<const ManifestEntry*>& outdated, const EarlyHashes* early = nullptr,
                       VerifiedStates* verified = nullptr, const std::vector<KnownVerdict>* known = nullptr);

}  // namespace quorvel
