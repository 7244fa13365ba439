#include "update/download_phase.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "net/transfer_sinks.h"
#include "settings/launcher_config.h"
#include "update/disk_space.h"
#include "update/file_replacement.h"
#include "update/kept_download.h"
#include "update/manifest/url_path.h"
#include "update/patch/range_fetch.h"
#include "update/piece_download.h"
#include "util/job_pool.h"
#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// How one host's try at a file ended: verified in the temporary file, failed in a way that
// another host holding the same file may mend, or failed for good.
enum class FileTry { Verified, TryElsewhere, Failed };

// A body longer than the file, or complete and shorter: its bytes are no start of the file.
bool BroughtWrongBytes(const TransferFailure& failure) {
    return failure.step == TransferStep::TooLarge || failure.step == TransferStep::Short;
}

// Where an earlier run left the file's bytes: its first ones (`start`) and spans past them.
struct KeptBytes {
    ResumePoint start;
    std::vector<FileSpan> later;

    std::vector<FileSpan> Spans() const {
        std::vector<FileSpan> spans;
        if (start.offset > 0) spans.push_back(FileSpan{0, start.offset});
        spans.insert(spans.end(), later.begin(), later.end());
        return spans;
    }
    std::uint64_t Bytes() const {
        std::uint64_t bytes = start.offset;
        for (const FileSpan& span : later) bytes += span.size();
        return bytes;
    }
};

// How one try at a big file's pieces went, when it settled the try (nothing when the server does
// not answer ranges and the file needs the single request).
std::optional<FileTry> TryPieces(const PiecedRequest& pieces, DownloadFile& download, const ManifestEntry& entry,
                                 const std::vector<FileSpan>& held, bool& startOver, UpdateOutcome& failed) {
    const PiecedResult result = DownloadInPieces(pieces, download.path(), held);
    if (result.touched) download.HoldsSpans(result.held);
    switch (result.how) {
        case PiecedDownload::NoRanges: return std::nullopt;
        case PiecedDownload::Failed:
            failed = TransferFailedOutcome(pieces.url, entry.path, download.path(), result.sinkFailure, result.failure);
            if (BroughtWrongBytes(result.failure)) download.Discard();
            return HostCouldNotDeliver(result.failure) ? FileTry::TryElsewhere : FileTry::Failed;
        case PiecedDownload::Done: break;
    }
    if (result.digest == entry.sha256.Hex()) return FileTry::Verified;
    if (!held.empty()) {
        startOver = true;
        return FileTry::TryElsewhere;
    }
    download.Discard();
    failed = FailedOutcome(UpdateFailure::DigestMismatch, entry.path);
    return FileTry::TryElsewhere;
}

// From `resume` on where an earlier run left the file's bytes; should the whole then not be the
// file, those bytes may be what is wrong, and the file comes once more from its first byte
// (`startedOver` is told). A big file comes as pieces side by side (`pieces`) unless the server
// does not answer ranges.
FileTry DownloadVerified(const PiecedRequest& pieces, DownloadFile& download, const ManifestEntry& entry,
                         TransferRequest request, std::optional<KeptBytes> resume, const std::function<bool()>& stopping,
                         const std::function<void()>& startedOver, UpdateOutcome& failed) {
    HttpSession& session = pieces.session;
    const std::wstring& url = pieces.url;
    for (;;) {
        if (FetchesInPieces(entry.size, pieces.sizes)) {
            bool startOver = false;
            const std::optional<FileTry> tried =
                TryPieces(pieces, download, entry, resume ? resume->Spans() : std::vector<FileSpan>{}, startOver, failed);
            if (startOver) {
                resume.reset();
                if (startedOver) startedOver();
                continue;
            }
            if (tried) return *tried;
        }
        FileSink sink(download.path());
        DWORD ignored = 0;
        const bool resumed = resume && resume->start.offset > 0 && sink.Continue(resume->start.offset, stopping, ignored);
        const std::uint64_t from = resumed ? resume->start.offset : 0;
        ResumePoint left;
        request.resumeFrom = resumed ? std::optional<ResumePoint>(resume->start) : std::nullopt;
        request.resumable = &left;
        TransferFailure failure;
        bool ok = false;
        if (resumed && from == entry.size) {
            // Kept whole: nothing to ask for, only the digest to check.
            if (!sink.Finish(ignored)) {
                resume.reset();
                continue;
            }
            ok = true;
            left = resume->start;
        } else {
            ok = session.Get(url, sink, request, failure);
        }
        if (sink.touched()) {
            download.HoldsStart(left.offset == sink.written() ? left : ResumePoint{sink.written(), {}, false});
        }
        if (!ok) {
            failed = TransferFailedOutcome(url, entry.path, sink, failure);
            if (BroughtWrongBytes(failure)) download.Discard();
            return HostCouldNotDeliver(failure) ? FileTry::TryElsewhere : FileTry::Failed;
        }
        const bool sizeRight = sink.written() == entry.size;
        if (sizeRight && sink.digest() == entry.sha256.Hex()) return FileTry::Verified;
        if (resumed) {
            resume.reset();
            if (startedOver) startedOver();
            continue;
        }
        download.Discard();
        failed = FailedOutcome(sizeRight ? UpdateFailure::DigestMismatch : UpdateFailure::SizeMismatch, entry.path);
        return FileTry::TryElsewhere;
    }
}

// What one download needs beyond its entry: the run's session, hosts and signals, and this file's
// request (its stop, byte counter and retry notices).
struct FileDownload {
    HttpSession& session;
    const fs::path& clientDirectory;
    const std::vector<std::wstring>& hosts;
    const ManifestEntry& entry;
    const PatchJob* patch;
    // Why a file with an index comes whole without trying its patch; null when it has none.
    const PatchNote* refused;
    std::function<void(const PatchNote&)> patchDropped;
    ThreadPool& transfers;
    ThreadPool& cpu;
    RunRanges& ranges;
    const TransferRequest& request;
    const StopSignal& cancel;
    const fs::path& runningExe;
    PieceSizes pieces;
    DownloadSlots& slots;
    const RunLog& log;
    // Where an earlier run left the file's bytes; nothing for a patched file.
    const std::optional<KeptBytes>& kept;
    std::function<void()> startedOver;  // the kept bytes proved wrong: the file comes whole
};

// A write the volume had no room for: the whole download would fail the same way.
bool IsDiskFull(ErrorCode code) { return code.space == CodeSpace::Windows && IsDiskFullCode(code.value); }

// `request.stop` ends the transfer (another download failed, or the run was cancelled); `cancel`,
// the caller's own flag, is looked at once more before the rename, so a cancel that comes just as
// a small file has arrived still keeps the old version.
bool DownloadAndReplace(const FileDownload& file, UpdateOutcome& failed, std::atomic<bool>& launcherReplaced) {
    const ManifestEntry& entry = file.entry;
    const fs::path target = file.clientDirectory / entry.path;
    if (DWORD code = 0; !CanReplace(target, file.runningExe, code)) {
        failed = FailedOutcome(UpdateFailure::Replace, entry.path, WindowsCode(code));
        return false;
    }
    // Declared before the sink, so the file is closed before it is kept or removed.
    DownloadFile download(target.native() + kTemporaryFileSuffix, entry,
                          file.kept ? std::optional<ResumePoint>(file.kept->start) : std::nullopt,
                          file.kept ? file.kept->later : std::vector<FileSpan>{});
    const auto stopping = [&] {
        return file.cancel.IsSet() || (file.request.stop != nullptr && file.request.stop->IsSet());
    };
    // Each retry of the file is counted for its log line; one of the whole download also gets its
    // own line (a range's comes from the range fetch).
    std::atomic<int> retries{0};
    std::wstring asking;  // the whole download's URL, while it is on its way
    TransferRequest request = file.request;
    request.onRetry = [&](const RetryNotice& notice) {
        if (file.request.onRetry) file.request.onRetry(notice);
        if (!notice.waiting || notice.again) return;
        ++retries;
        if (!asking.empty()) file.log.Note([&] { return RetryLogLine(entry.path, asking, notice); });
    };
    bool verified = false;
    std::optional<PatchNote> dropped;
    if (file.patch != nullptr && file.ranges.GaveUp()) {
        dropped = PatchNote{std::wstring(entry.path), PatchRefusal::RangesFailed, PatchFailure::None, {}};
        file.log.Note([&] { return PatchNoteLogLine(*dropped); });
        file.patchDropped(*dropped);
    } else if (file.patch != nullptr) {
        // The ranges come from the host the index came from.
        PatchNote note;
        note.path = entry.path;
        verified = PatchOverHttp(file.session, JoinUrl(file.hosts[0], EncodeUrlPath(entry.path)), note.path,
                                 *file.patch, request, file.transfers, file.cpu, file.ranges, stopping, note.failure,
                                 note.code);
        download.HoldsPieces();
        if (!verified && stopping()) {
            failed = FailedOutcome(UpdateFailure::Cancelled);
            return false;
        }
        if (!verified) file.log.Note([&] { return PatchNoteLogLine(note); });
        if (!verified && IsDiskFull(note.code)) {
            failed = FailedOutcomeWith(UpdateFailure::DiskSpace, DiskFullMessage(entry.path),
                                       VolumeNameOf(target.parent_path()), note.code);
            return false;
        }
        if (!verified) {
            file.patchDropped(note);
            dropped = std::move(note);
        }
    }
    const bool patched = verified;
    std::size_t host = 0;
    for (; host < file.hosts.size() && !verified; ++host) {
        const std::wstring url = JoinUrl(file.hosts[host], EncodeUrlPath(entry.path));
        UpdateOutcome hostFailure;
        asking = url;
        // Another host's bytes are no continuation of the first one's.
        const std::optional<KeptBytes> resume = host == 0 ? file.kept : std::nullopt;
        const PiecedRequest pieces{file.session, url, entry.size, file.pieces, request, file.transfers, file.cpu,
                                   &file.slots};
        const FileTry tried = DownloadVerified(pieces, download, entry, request, resume, stopping, file.startedOver,
                                               hostFailure);
        asking.clear();
        verified = tried == FileTry::Verified;
        if (verified) break;
        if (tried == FileTry::TryElsewhere && host + 1 < file.hosts.size() && !stopping()) {
            file.log.Note([&] { return HostFailedLogLine(entry.path, url, hostFailure); });
        }
        // When no host delivers, the run's own host is named: the manifest came from there.
        if (host == 0 || tried == FileTry::Failed) failed = std::move(hostFailure);
        if (tried == FileTry::Failed || stopping()) break;
    }
    if (!verified) return false;
    if (stopping()) {
        failed = FailedOutcome(UpdateFailure::Cancelled);
        return false;
    }
    if (std::uint32_t code = 0; !EnsureParentDirectory(target, code)) {
        failed = FailedOutcome(UpdateFailure::CreateFolder, entry.path, WindowsCode(code));
        return false;
    }
    const ReplacementResult replaced = ReplaceWithDownload(download.path(), target, file.runningExe);
    if (!replaced.ok) {
        failed = FailedOutcome(UpdateFailure::Replace, entry.path, WindowsCode(replaced.errorCode));
        return false;
    }
    download.MarkRenamed();
    if (replaced.replacedRunningExe) launcherReplaced = true;
    file.log.Note([&] {
        if (patched) return PatchedLogLine(entry.path, file.patch->prepared.plan, entry.size, retries.load());
        const PatchNote* patch = dropped ? &*dropped : file.refused;
        return WholeLogLine(entry.path, entry.size, host > 0 ? file.hosts[host] : std::wstring(), patch,
                            retries.load());
    });
    return true;
}

std::vector<PlannedDownload> PlanOf(const std::vector<const ManifestEntry*>& downloads,
                                    const std::vector<std::optional<PatchJob>>& patches,
                                    const std::vector<std::optional<KeptBytes>>& kept) {
    std::vector<PlannedDownload> planned(downloads.size());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        planned[i].entry = downloads[i];
        planned[i].keptBytes = kept[i] ? kept[i]->Bytes() : 0;
        planned[i].plannedBytes = downloads[i]->size - planned[i].keptBytes;
        if (const auto& patch = patches[i]) {
            planned[i].plannedBytes = patch->prepared.plan.fetchBytes;
            if (downloads[i]->size > 0) {
                planned[i].reusedPercent =
                    static_cast<std::int32_t>(patch->prepared.plan.reusedBytes * 100 / downloads[i]->size);
            }
        }
    }
    return planned;
}

}  // namespace

UpdateOutcome DownloadAll(ThreadPool& transfers, ThreadPool& cpu, HttpSession& session, const fs::path& clientDirectory,
                          const std::vector<std::wstring>& hosts,
                          const std::vector<const ManifestEntry*>& downloads,
                          const std::vector<std::optional<PatchJob>>& patches, int parallel,
                          const UpdateProgressCallback& progress, const StopSignal& cancel, UpdateNotes& notes,
                          const RunLog& log, PieceSizes pieces, std::chrono::milliseconds serverQuiet) {
    std::atomic<bool> replacedRunningExe{false};
    RunRanges ranges([&log](const std::wstring& path, const RangeFailureNote& note) {
        log.Note([&] { return RangeFailureLogLine(path, note); });
    });
    // The preparation's refusals, by entry, for the files' log lines; read only while the pool runs.
    std::vector<const PatchNote*> refused(downloads.size(), nullptr);
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        for (const PatchNote& note : notes.droppedPatches) {
            if (note.path == downloads[i]->path) refused[i] = &note;
        }
    }
    const fs::path runningExe = RunningExecutablePath();
    // A patched file takes what an earlier run left through its chunks instead.
    std::vector<std::optional<KeptBytes>> kept(downloads.size());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        if (patches[i]) continue;
        std::vector<FileSpan> later;
        if (const std::optional<ResumePoint> start = FindKeptDownload(
                (clientDirectory / downloads[i]->path).native() + kTemporaryFileSuffix, *downloads[i], &later)) {
            kept[i] = KeptBytes{*start, std::move(later)};
        }
    }
    const std::vector<PlannedDownload> planned = PlanOf(downloads, patches, kept);
    DownloadReports reports(progress, planned, serverQuiet);
    // Each written by the worker that ran the job, read once the pool has ended.
    std::vector<UpdateOutcome> failures(downloads.size());
    std::vector<std::optional<PatchNote>> dropped(downloads.size());
    JobPoolSetup setup;
    setup.count = downloads.size();
    setup.workers = static_cast<std::size_t>(std::clamp(parallel, 1, kMaximumParallelDownloads));
    DownloadSlots slots(setup.workers, downloads.size());
    // With several in flight, big files first (the largest first) whatever the manifest's order: a
    // big file left for last would run alone on one connection while the other slots stay idle.
    // Small files, and every file one at a time, keep the manifest's order.
    std::vector<std::size_t> order(downloads.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (setup.workers > 1) {
        const auto weight = [&](std::size_t i) {
            return planned[i].plannedBytes >= kBigDownloadBytes ? planned[i].plannedBytes : 0;
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    }
    setup.job = [&](std::size_t job, const StopSignal& stop, std::wstring& jobError) {
        // Its slot goes to the pieces of files still in flight once no job needs it.
        struct SlotBack {
            DownloadSlots& slots;
            ~SlotBack() { slots.JobEnded(); }
        } slotBack{slots};
        const std::size_t index = order[job];
        TransferRequest request;
        request.cancel = &cancel;
        request.stop = &stop;
        request.received = &reports.Counter(index);
        request.attemptsOut = &reports.AttemptsOut(index);
        // One byte past the entry's size is enough to know the body is wrong, and one short of it
        // is a body that broke off.
        request.maxBytes = downloads[index]->size;
        request.expectedBytes = downloads[index]->size;
        request.onRetry = [&reports, index](const RetryNotice& notice) { reports.Retrying(index, notice); };
        const FileDownload file{session,
                                clientDirectory,
                                hosts,
                                *downloads[index],
                                patches[index] ? &*patches[index] : nullptr,
                                refused[index],
                                [&reports, &dropped, index](const PatchNote& note) {
                                    dropped[index] = note;
                                    reports.PatchDropped(index);
                                },
                                transfers,
                                cpu,
                                ranges,
                                request,
                                cancel,
                                runningExe,
                                pieces,
                                slots,
                                log,
                                kept[index],
                                [&reports, index] { reports.StartedOver(index); }};
        if (DownloadAndReplace(file, failures[index], replacedRunningExe)) return true;
        jobError = failures[index].message;
        return false;
    };
    setup.onStart = [&](std::size_t job) { reports.Started(order[job]); };
    setup.onEnd = [&](std::size_t job) { reports.Ended(order[job]); };
    setup.onTick = [&] { reports.Tick(); };
    std::wstring error;
    std::size_t failedJob = 0;
    const JobPoolOutcome pooled = RunJobPool(transfers, setup, cancel, error, &failedJob);
    UpdateOutcome outcome;
    switch (pooled) {
        case JobPoolOutcome::Done: break;
        case JobPoolOutcome::Cancelled: outcome = FailedOutcome(UpdateFailure::Cancelled); break;
        case JobPoolOutcome::Failed: outcome = std::move(failures[order[failedJob]]); break;
    }
    outcome.launcherReplaced = replacedRunningExe.load();
    for (std::optional<PatchNote>& note : dropped) {
        if (note) notes.droppedPatches.push_back(std::move(*note));
    }
    return outcome;
}

}  // namespace quorvel
