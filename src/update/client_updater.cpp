// UpdateClient: the run's script. Each step lives in the file of its concept.
#include "update/client_updater.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "update/check/check_phase.h"
#include "update/check/early_hashes.h"
#include "update/check/verified_state.h"
#include "update/disk_space.h"
#include "update/download_phase.h"
#include "update/leftover_downloads.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/manifest_header.h"
#include "update/memory_transfers.h"
#include "update/patch/range_fetch.h"
#include "update/patch_preparation.h"
#include "update/progress_text.h"
#include "update/run_log.h"
#include "update/manifest/manifest_header.h"
#include "util/exception_boundary.h"
#include "util/thread_pool.h"
#include "util/utc_time.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string SecondsSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", elapsed);
    return text;
}

// How the check used the record of verified files, for the support log.
std::string RecordUse(const VerifiedStates& verified, bool fullCheck) {
    if (verified.TrustsRecord()) return std::to_string(verified.UnchangedCount()) + " current by the record";
    if (fullCheck) return "full check asked by the player";
    switch (verified.RecordRead()) {
        case VerifiedStateRead::Read: return "full check asked by the manifest";
        case VerifiedStateRead::Missing: return "no record yet";
        case VerifiedStateRead::Unreadable: return "record unreadable, rebuilt";
        case VerifiedStateRead::Foreign: return "record of another format, rebuilt";
        case VerifiedStateRead::OtherFolder: return "record of another folder or volume, rebuilt";
    }
    return {};
}

void LogManifest(const RunLog& log, const FetchedManifest& manifest) {
    if (!log.enabled()) return;
    std::string line = "manifest accepted from " + LogText(manifest.baseUrl) + ": " +
                       std::to_string(manifest.entries.size()) + " files";
    ManifestHeader header;
    if (ReadManifestHeader(manifest.comments, header) == ManifestHeaderStatus::Ok) {
        line += ", version " + std::to_string(header.version) + ", expires " + FormatUtcTimestamp(header.expiresAt);
    }
    log.Line(line);
}

UpdateOutcome RunUnguarded(const fs::path& clientDirectory, const UpdateRequest& request, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers, UpdateNotes& notes) {
    ReportProgress(progress, 0, kFetchingManifestText);
    const RunLog log(request.log);

    // One session for every request of the run, so kept-alive connections carry from file to file;
    // as many connections to a host as requests run side by side, whatever the system's default.
    HttpSessionOptions options = transfers;
    const int parallel = std::clamp(request.parallelDownloads, 1, kMaximumParallelDownloads);
    options.maxConnectionsPerServer = parallel + SpareRangesOfRun(parallel);
    HttpSession session(options);
    FetchedManifest manifest;
    const ManifestDownload download = [&](const std::wstring& url, std::uint64_t maxBytes,
                                          const ManifestPatience& patience, TransferSink& sink,
                                          TransferFailure& failure) {
        std::uint64_t received = 0;
        const bool done = DownloadManifest(session, url, maxBytes, patience, sink, cancel, progress, failure, received);
        log.Note([&] {
            return "asked " + LogUrl(url) + ": " +
                   (done ? "answered, " + std::to_string(received) + " bytes" : LogText(TransferLogText(url, failure)));
        });
        return done;
    };
    ManifestFailure failure;
    // The run's threads: hashing and chunking on `cpuPool`, transfers side by side on
    // `transferPool` (a thread per connection). Each starts threads only as work comes, and joins
    // them as the run ends.
    ThreadPool cpuPool(CheckThreadCount(kMaximumCheckThreads));
    ThreadPool transferPool(static_cast<std::size_t>(options.maxConnectionsPerServer));
    VerifiedStates verified(clientDirectory, !request.fullCheck);
    // Without a record of the files, the check's threads hash the folder while the manifest is on
    // its way; with one, a start reads only what changed.
    std::optional<EarlyHashes> early;
    if (!verified.TrustsRecord()) early.emplace(clientDirectory, cpuPool);
    // Sites that cannot deliver yet are asked in turn for as long as a file would be.
    const bool fetched = FetchManifest(clientDirectory, request.baseUrl, request.manifest, sources, cancel, download,
                                       manifest, failure, options.retry.budget);
    notes.primarySiteFailure = std::move(manifest.primaryFailure);
    if (log.enabled() && notes.primarySiteFailure) {
        log.Line("primary site not used: " + ManifestFailureLogText(*notes.primarySiteFailure));
    }
    if (!fetched) return ManifestFailedOutcome(failure, cancel.IsSet());
    if (early) early->Stop();
    LogManifest(log, manifest);
    const ChunkIndexReferences chunkIndexes = ChunkIndexReferencesByPath(manifest.comments);
    // A file the built-in primary cannot deliver is asked of its mirror, under the same manifest line.
    std::vector<std::wstring> hosts{manifest.baseUrl};
    if (manifest.baseUrl == sources.primaryBaseUrl && !sources.fallbackBaseUrl.empty()) {
        hosts.push_back(sources.fallbackBaseUrl);
    }
    const ManifestEntries& entries = manifest.entries;
    if (entries.empty()) {
        ReportProgress(progress, 100, kNoFilesPublishedText);
        return {};
    }

    std::vector<const ManifestEntry*> downloads;
    const auto reportCount = [&](std::size_t checked) {
        ReportProgress(progress, 0, CheckProgressText(checked, entries.size()));
    };
    const auto checkStart = std::chrono::steady_clock::now();
    if (ManifestAsksFullCheck(manifest.comments)) verified.DistrustRecord();
    verified.List(entries);
    std::vector<KnownVerdict> known;
    // The indexes the check fetched for files it found changed, for their patches.
    FetchedChunkIndexes indexes;
    if (!CheckBigFilesByChunks(cpuPool, session, clientDirectory, hosts[0], chunkIndexes, entries,
                               request.chunkCheckMinBytes, &verified, cancel, log, known, indexes,
                               [&] { reportCount(0); })) {
        return FailedOutcome(UpdateFailure::Cancelled);
    }
    if (!FindOutdatedFiles(cpuPool, clientDirectory, entries, cancel, reportCount, downloads,
                           early ? &*early : nullptr, &verified, &known)) {
        return FailedOutcome(UpdateFailure::Cancelled);
    }
    log.Line("check: " + std::to_string(entries.size()) + " files listed, " + std::to_string(downloads.size()) +
             " to download, " + SecondsSince(checkStart) + " s; " + RecordUse(verified, request.fullCheck));
    if (downloads.empty()) {
        verified.Save();
        RemoveStaleDownloads(clientDirectory, entries, verified.Leftovers());
        ReportProgress(progress, 100, kClientUpToDateMessage);
        return {};
    }

    std::vector<std::optional<PatchJob>> patches;
    if (!PreparePatches(cpuPool, session, clientDirectory, hosts[0], chunkIndexes, downloads, cancel, progress,
                        patches, notes, indexes)) {
        return FailedOutcome(UpdateFailure::Cancelled);
    }
    for (const PatchNote& refused : notes.droppedPatches) log.Note([&] { return PatchNoteLogLine(refused); });
    // Before any byte: a run that could not store its files would fetch them for nothing.
    const std::uint64_t needed = BytesTheRunWrites(clientDirectory, downloads);
    const auto available = FreeBytesOf(clientDirectory);
    const std::wstring volume = VolumeNameOf(clientDirectory);
    log.Line(L"disk " + volume + L" has " + (available ? std::to_wstring(*available) : std::wstring(L"unknown")) +
             L" bytes free, the run writes " + std::to_wstring(needed));
    if (available && *available < needed) {
        return FailedOutcomeWith(UpdateFailure::DiskSpace, DiskSpaceMessage(volume, needed - *available), volume);
    }
    UpdateOutcome outcome = DownloadAll(transferPool, cpuPool, session, clientDirectory, hosts, downloads, patches,
                                        parallel, progress, cancel, notes, log,
                                        PieceSizes{request.downloadPieceBytes, request.downloadSplitBytes},
                                        request.serverQuietNotice);
    // After a failure some downloads are in place and some not: only what the check found is kept.
    if (outcome.ok()) {
        for (const ManifestEntry* entry : downloads) verified.Replaced(entry);
    }
    verified.Save();
    if (outcome.ok()) {
        RemoveStaleDownloads(clientDirectory, entries, verified.Leftovers());
        ReportProgress(progress, 100, outcome.launcherReplaced ? kLauncherReplacedMessage : kUpdateDoneText);
    }
    return outcome;
}

}  // namespace

UpdateRequest UpdateRequestOf(const LauncherConfig& config) {
    UpdateRequest request;
    request.baseUrl = config.baseUrl;
    request.manifest = config.manifest;
    request.parallelDownloads = config.parallelDownloads;
    return request;
}

UpdateOutcome UpdateClient(const fs::path& clientDirectory, const UpdateRequest& request, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    UpdateNotes notes;
    // Downloads have been kept or removed by their owners during unwinding.
    const RunLog log(request.log);
    log.Note([&] {
        return "update of " + LogText(clientDirectory.native()) + " from " + LogUrl(request.baseUrl + request.manifest);
    });
    UpdateOutcome outcome = Guarded(
        [&] { return RunUnguarded(clientDirectory, request, sources, progress, cancel, transfers, notes); },
        [&](std::uint32_t code) { return FailedOutcome(UpdateFailure::Unexpected, {}, WindowsCode(code)); });
    outcome.notes = std::move(notes);
    log.Note([&] { return OutcomeLogLine(outcome); });
    return outcome;
}

}  // namespace quorvel
