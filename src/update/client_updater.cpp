// UpdateClient: the run's script. Each step lives in the file of its concept.
#include "update/client_updater.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "update/check/check_phase.h"
#include "update/check/early_hashes.h"
#include "update/disk_space.h"
#include "update/download_phase.h"
#include "update/manifest/manifest_fetch.h"
#include "update/memory_transfers.h"
#include "update/patch/range_fetch.h"
#include "update/patch_preparation.h"
#include "update/progress_text.h"
#include "util/exception_boundary.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

UpdateOutcome RunUnguarded(const fs::path& clientDirectory, const UpdateRequest& request, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    ReportProgress(progress, 0, kFetchingManifestText);

    // One session for every request of the run, so kept-alive connections carry from file to file;
    // as many connections to a host as requests run side by side, whatever the system's default.
    HttpSessionOptions options = transfers;
    const int parallel = std::clamp(request.parallelDownloads, 1, kMaximumParallelDownloads);
    options.maxConnectionsPerServer = parallel + SpareRangesOfRun(parallel);
    HttpSession session(options);
    FetchedManifest manifest;
    const ManifestDownload download = [&](const std::wstring& url, std::uint64_t maxBytes, std::string& body,
                                          std::wstring& message) {
        return DownloadManifest(session, url, maxBytes, body, cancel, progress, message);
    };
    std::wstring error;
    // The check's threads hash the folder while the manifest is on its way.
    EarlyHashes early(clientDirectory, CheckThreadCount(kMaximumCheckThreads));
    if (!FetchManifest(clientDirectory, request.baseUrl, request.manifest, sources, cancel, download, manifest,
                       error)) {
        return FailedOutcomeWith(cancel.IsSet() ? UpdateFailure::Cancelled : UpdateFailure::Manifest,
                                 std::move(error));
    }
    early.Stop();
    // A file the built-in primary cannot deliver is asked of its mirror, under the same manifest line.
    std::vector<std::wstring> hosts{manifest.baseUrl};
    if (manifest.baseUrl == sources.primaryBaseUrl && !sources.fallbackBaseUrl.empty()) {
        hosts.push_back(sources.fallbackBaseUrl);
    }
    const std::vector<ManifestEntry>& entries = manifest.entries;
    if (entries.empty()) {
        ReportProgress(progress, 100, kNoFilesPublishedText);
        return {};
    }

    std::vector<const ManifestEntry*> downloads;
    const auto reportCount = [&](std::size_t checked) {
        ReportProgress(progress, 0, CheckProgressText(checked, entries.size()));
    };
    if (!FindOutdatedFiles(clientDirectory, entries, cancel, reportCount, downloads, &early)) {
        return FailedOutcome(UpdateFailure::Cancelled);
    }
    if (downloads.empty()) {
        ReportProgress(progress, 100, kClientUpToDateMessage);
        return {};
    }

    std::vector<std::optional<PatchJob>> patches;
    if (!PreparePatches(session, clientDirectory, hosts[0], manifest.bytes, downloads, cancel, progress, patches)) {
        return FailedOutcome(UpdateFailure::Cancelled);
    }
    // Before any byte: a run that could not store its files would fetch them for nothing.
    const std::uint64_t needed = BytesTheRunWrites(clientDirectory, downloads);
    if (const auto available = FreeBytesOf(clientDirectory); available && *available < needed) {
        const std::wstring volume = VolumeNameOf(clientDirectory);
        return FailedOutcomeWith(UpdateFailure::DiskSpace, DiskSpaceMessage(volume, needed - *available), volume);
    }
    UpdateOutcome outcome = DownloadAll(session, clientDirectory, hosts, downloads, patches, parallel, progress, cancel);
    if (outcome.ok()) {
        ReportProgress(progress, 100, outcome.launcherReplaced ? kLauncherReplacedMessage : kUpdateDoneText);
    }
    return outcome;
}

}  // namespace

UpdateRequest UpdateRequestOf(const LauncherConfig& config) {
    return UpdateRequest{config.baseUrl, config.manifest, config.parallelDownloads};
}

UpdateOutcome UpdateClient(const fs::path& clientDirectory, const UpdateRequest& request, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    // Temporary files have been removed by their owners during unwinding.
    return Guarded([&] { return RunUnguarded(clientDirectory, request, sources, progress, cancel, transfers); },
                   [&](std::uint32_t code) { return FailedOutcome(UpdateFailure::Unexpected, {}, code); });
}

}  // namespace quorvel
