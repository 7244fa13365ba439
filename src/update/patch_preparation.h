// Before the downloads: which changed files the run patches from their chunk index and the local
// copies, and with what plan, so that the byte total counts only what will be fetched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest.h"
#include "update/memory_transfers.h"
#include "update/patch/patcher.h"
#include "update/run_progress.h"
#include "update/update_outcome.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {

// Plans a patch for every file of `downloads` that has an index line (`references`) and a local copy
// (the old file or a download an earlier run left behind), with its index from `host`. A file
// without one is downloaded whole, as is one whose index cannot be had or whose patch would not
// pay: `patches[i]` then stays empty, and a file with an index line gets a note of why in
// `notes`. An index in `fetched` (the check's) is taken over rather than asked for again. The local
// copies are chunked on the threads of `cpu`. Only a cancel ends this early
// (false).
bool PreparePatches(ThreadPool& cpu, HttpSession& session, const std::filesystem::path& clientDirectory,
                    const std::wstring& host, const ChunkIndexReferences& references,
                    const std::vector<const ManifestEntry*>& downloads, const StopSignal& cancel,
                    const UpdateProgressCallback& progress, std::vector<std::optional<PatchJob>>& patches,
                    UpdateNotes& notes, FetchedChunkIndexes& fetched);

}  // namespace quorvel
