// The download phase of the update run: every outdated file fetched into "<file>.quorvel.tmp" (or
// rebuilt there from its chunk index, or resumed where an earlier run left it), checked against its
// manifest line, and renamed onto the file, several files in flight on the run's transfer pool. A
// file the first host cannot deliver is asked of the next one under the same manifest line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest.h"
#include "update/patch/patcher.h"
#include "update/piece_download.h"
#include "update/run_log.h"
#include "update/run_progress.h"
#include "update/update_outcome.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {

// With several downloads in flight, files of at least this many bytes to fetch start first.
inline constexpr std::uint64_t kBigDownloadBytes = 4ull << 20;

// Downloads `downloads` (with `patches[i]` where the file is patched) from `hosts` in turn, at
// most `parallel` at once, on threads of `transfers` (which should have room for the run's spare
// ranges beside them); a patch's digest runs on `cpu`. The first failure stops the others in
// flight; each file is then in its old or its new version, and no download file is left behind but
// the bytes of a file of 1 MiB or more, which the next run takes up (kept_download.h).
// `cancel` ends every transfer at once and is looked at again before each rename. A patch that
// fails leaves its note in `notes`; a write that finds the volume full ends the run, patch or not,
// without a whole download. Once kFailedRangesBeforeWhole range attempts have failed, no further
// file is patched. Each file's way (patched, whole, from the mirror, its retries and why) goes to
// `log` as it happens. A big file (piece_download.h: above `pieces.most`, or big enough to split) is
// fetched whole as ranged pieces of at most `pieces.most`, side by side over the slots that no other
// file needs any more. The status line tells of a wait for the server once no byte has come for
// `serverQuiet`.
UpdateOutcome DownloadAll(ThreadPool& transfers, ThreadPool& cpu, HttpSession& session,
                          const std::filesystem::path& clientDirectory,
                          const std::vector<std::wstring>& hosts, const std::vector<const ManifestEntry*>& downloads,
                          const std::vector<std::optional<PatchJob>>& patches, int parallel,
                          const UpdateProgressCallback& progress, const StopSignal& cancel, UpdateNotes& notes,
                          const RunLog& log, PieceSizes pieces = {},
                          std::chrono::milliseconds serverQuiet = kServerQuietNotice);

}  // namespace quorvel
