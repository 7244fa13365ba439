// UpdateClient: manifest, check phase (check_phase.cpp), download phase on a pool of workers.
#include "update/client_updater.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "update/check_phase.h"
#include "update/file_replacement.h"
#include "update/job_pool.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/progress_text.h"
#include "update/same_target_order.h"
#include "update/url_path.h"
#include "net/transfer_sinks.h"
#include "util/exception_boundary.h"
#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The download beside a target: removed when the scope ends unless it was renamed onto the target.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    void MarkRenamed() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

void Report(const UpdateProgressCallback& progress, std::int32_t percent, std::wstring message) {
    if (progress) progress(UpdateProgress{percent, std::move(message), {}});
}

UpdateOutcome Failed(UpdateFailure failure, std::wstring subject = {}, std::uint32_t code = 0) {
    UpdateOutcome outcome;
    outcome.message = UpdateFailureMessage(failure, subject, code);
    outcome.failure = failure;
    outcome.subject = std::move(subject);
    outcome.code = code;
    return outcome;
}

// A failure worded by the step that found it (the manifest's rules, a transfer).
UpdateOutcome FailedWith(UpdateFailure failure, std::wstring message, std::wstring subject = {},
                         std::uint32_t code = 0) {
    UpdateOutcome outcome;
    outcome.failure = failure;
    outcome.message = std::move(message);
    outcome.subject = std::move(subject);
    outcome.code = code;
    return outcome;
}

// `stop` ends the transfer (another download failed, or the run was cancelled); `cancel`, the
// caller's own flag, is looked at once more before the rename, so a cancel that comes just as a
// small file has arrived still keeps the old version. `received` follows the bytes held.
bool DownloadAndReplace(HttpSession& session, const fs::path& clientDirectory, const std::wstring& baseUrl,
                        const ManifestEntry& entry, const StopSignal& stop, const StopSignal& cancel,
                        std::atomic<std::uint64_t>& received, const fs::path& runningExe, UpdateOutcome& failed,
                        std::atomic<bool>& launcherReplaced) {
    const fs::path target = clientDirectory / entry.path;
    // Declared before the sink, so the file is closed before it is removed.
    TemporaryFile temporary(target.native() + kTemporaryFileSuffix);
    const std::wstring url = JoinUrl(baseUrl, EncodeUrlPath(entry.path));

    FileSink sink(temporary.path());
    TransferRequest request;
    request.cancel = &cancel;
    request.stop = &stop;
    request.received = &received;
    // One byte past the entry's size is enough to know the body is wrong.
    request.maxBytes = entry.size;
    TransferFailure failure;
    if (!session.Get(url, sink, request, failure)) {
        if (failure.step == TransferStep::TooLarge) {
            failed = Failed(UpdateFailure::SizeMismatch, entry.path);
        } else if (failure.step == TransferStep::Cancelled) {
            failed = Failed(UpdateFailure::Cancelled);
        } else {
            failed = FailedWith(UpdateFailure::Download, FileTransferMessage(url, sink, failure), url, failure.code);
        }
        return false;
    }
    if (sink.written() != entry.size) {
        failed = Failed(UpdateFailure::SizeMismatch, entry.path);
        return false;
    }
    if (sink.digest() != entry.sha256) {
        failed = Failed(UpdateFailure::DigestMismatch, entry.path);
        return false;
    }
    if (cancel.IsSet() || stop.IsSet()) {
        failed = Failed(UpdateFailure::Cancelled);
        return false;
    }
    if (!EnsureParentDirectory(target)) {
        failed = Failed(UpdateFailure::CreateFolder, entry.path);
        return false;
    }
    const ReplacementResult replaced = ReplaceWithDownload(temporary.path(), target, runningExe);
    if (!replaced.ok) {
        failed = Failed(UpdateFailure::Replace, entry.path, replaced.errorCode);
        return false;
    }
    temporary.MarkRenamed();
    if (replaced.replacedRunningExe) launcherReplaced = true;
    return true;
}

// The reports of the download phase: one as each file starts, in manifest order, and a few a second
// in between with the bar by bytes and the speed. The bar never goes back. Runs on the calling
// thread; only the byte counters are written by the workers.
class DownloadReports {
public:
    DownloadReports(const UpdateProgressCallback& progress, const std::vector<const ManifestEntry*>& downloads)
        : progress_(progress), downloads_(downloads), received_(downloads.size()) {
        for (const ManifestEntry* entry : downloads) total_ += entry->size;
        meter_.Add(TransferRateMeter::Clock::now(), 0);
    }

    // Bytes of the download held so far (lowered again when a transfer starts over).
    std::atomic<std::uint64_t>& Counter(std::size_t index) { return received_[index]; }

    void Started(std::size_t index) {
        inFlight_.push_back(index);
        message_ = L"Atualizando: " + downloads_[index]->path;
        Send(true);
    }

    void Ended(std::size_t index) {
        const auto found = std::find(inFlight_.begin(), inFlight_.end(), index);
        if (found == inFlight_.end()) return;
        inFlight_.erase(found);
        finished_ += Share(index);
    }

    void Tick() { Send(false); }

private:
    // More bytes than listed count as the listed size.
    std::uint64_t Share(std::size_t index) const {
        return std::min<std::uint64_t>(received_[index].load(), downloads_[index]->size);
    }

    void Send(bool always) {
        std::uint64_t received = finished_;
        for (const std::size_t index : inFlight_) received += Share(index);
        received = std::min(received, total_);
        meter_.Add(TransferRateMeter::Clock::now(), received);
        percent_ = std::max(percent_, DownloadPercent(received, total_));
        std::wstring detail = TransferDetailText(meter_.BytesPerSecond(), total_ - received);
        if (!always && percent_ == sentPercent_ && detail == sentDetail_) return;
        sentPercent_ = percent_;
        sentDetail_ = detail;
        if (progress_) progress_(UpdateProgress{percent_, message_, std::move(detail)});
    }

    const UpdateProgressCallback& progress_;
    const std::vector<const ManifestEntry*>& downloads_;
    std::vector<std::atomic<std::uint64_t>> received_;
    std::vector<std::size_t> inFlight_;  // at most the number of workers
    std::uint64_t finished_ = 0;
    std::uint64_t total_ = 0;
    TransferRateMeter meter_;
    std::wstring message_;
    std::int32_t percent_ = 0;
    std::int32_t sentPercent_ = -1;
    std::wstring sentDetail_;
};

// Lets the next download of the same file go, however this one ends.
struct TurnEnd {
    SameTargetOrder& order;
    std::size_t index;
    ~TurnEnd() { order.Ended(index); }
};

UpdateOutcome DownloadAll(HttpSession& session, const fs::path& clientDirectory, const std::wstring& baseUrl,
                          const std::vector<const ManifestEntry*>& downloads, int parallel,
                          const UpdateProgressCallback& progress, const StopSignal& cancel) {
    std::atomic<bool> replacedRunningExe{false};
    const fs::path runningExe = RunningExecutablePath();
    DownloadReports reports(progress, downloads);
    SameTargetOrder order(clientDirectory, downloads);
    // Each written by the worker that ran the job, read once the pool has ended.
    std::vector<UpdateOutcome> failures(downloads.size());
    JobPoolSetup setup;
    setup.count = downloads.size();
    setup.workers = static_cast<std::size_t>(std::clamp(parallel, 1, kMaximumParallelDownloads));
    setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring& jobError) {
        if (!order.WaitForTurn(index, stop)) {
            failures[index] = Failed(UpdateFailure::Cancelled);
            return false;
        }
        const TurnEnd turnEnd{order, index};
        if (DownloadAndReplace(session, clientDirectory, baseUrl, *downloads[index], stop, cancel,
                               reports.Counter(index), runningExe, failures[index], replacedRunningExe)) {
            return true;
        }
        jobError = failures[index].message;
        return false;
    };
    setup.onStart = [&](std::size_t index) { reports.Started(index); };
    setup.onEnd = [&](std::size_t index) { reports.Ended(index); };
    setup.onTick = [&] { reports.Tick(); };
    std::wstring error;
    std::size_t failedJob = 0;
    const JobPoolOutcome pooled = RunJobPool(setup, cancel, error, &failedJob);
    UpdateOutcome outcome;
    switch (pooled) {
        case JobPoolOutcome::Done: break;
        case JobPoolOutcome::Cancelled: outcome = Failed(UpdateFailure::Cancelled); break;
        case JobPoolOutcome::Failed: outcome = std::move(failures[failedJob]); break;
    }
    outcome.launcherReplaced = replacedRunningExe.load();
    return outcome;
}

// A body in memory read in pieces of a quarter of its cap at most (and at least 1 KiB), so a read
// passes a small cap such as the signature's by little: an endless answer is refused after about
// 5 KiB, not after a whole 64 KiB piece.
class CappedMemorySink final : public TransferSink {
public:
    CappedMemorySink(std::string& body, std::uint64_t maxBytes)
        : memory_(body),
          piece_(static_cast<std::size_t>(std::clamp<std::uint64_t>(maxBytes / 4, 1024, kMemoryChunkBytes))) {}

    bool Begin(std::uint64_t offset, DWORD& code) override { return memory_.Begin(offset, code); }
    bool Write(const char* data, std::size_t size, DWORD& code) override { return memory_.Write(data, size, code); }
    bool Finish(DWORD& code) override { return memory_.Finish(code); }
    std::size_t ChunkBytes() const override { return piece_; }

private:
    MemorySink memory_;
    std::size_t piece_;
};

// The manifest body (and its signature), capped so that a hostile or broken site cannot fill the
// memory.
ManifestDownloadResult DownloadManifest(HttpSession& session, const std::wstring& url, std::uint64_t maxBytes,
                                        std::string& manifest, const StopSignal& cancel, std::wstring& error) {
    CappedMemorySink sink(manifest, maxBytes);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = maxBytes;
    TransferFailure failure;
    if (session.Get(url, sink, request, failure)) return ManifestDownloadResult::Done;
    if (failure.step == TransferStep::TooLarge) {
        std::string().swap(manifest);
        error = UpdateFailureMessage(UpdateFailure::ManifestTooLarge, url, 0);
        return ManifestDownloadResult::TooLarge;
    }
    error = MemoryTransferMessage(url, failure);
    return ManifestDownloadResult::Failed;
}

UpdateOutcome RunUnguarded(const fs::path& clientDirectory, const LauncherConfig& config, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    Report(progress, 0, L"Baixando manifesto de atualizacao...");

    // One session for every request of the run, so kept-alive connections carry from file to file.
    HttpSession session(transfers);
    FetchedManifest manifest;
    const ManifestDownload download = [&](const std::wstring& url, std::uint64_t maxBytes, std::string& body,
                                          std::wstring& message) {
        return DownloadManifest(session, url, maxBytes, body, cancel, message);
    };
    std::wstring error;
    if (!FetchManifest(clientDirectory, config, sources, cancel, download, manifest, error)) {
        return FailedWith(cancel.IsSet() ? UpdateFailure::Cancelled : UpdateFailure::Manifest, std::move(error));
    }
    const std::wstring& baseUrl = manifest.baseUrl;
    const std::vector<ManifestEntry>& entries = manifest.entries;
    if (entries.empty()) {
        Report(progress, 100, L"Nenhum arquivo publicado no manifesto.");
        return {};
    }

    std::vector<const ManifestEntry*> downloads;
    const auto reportCount = [&](std::size_t checked) {
        Report(progress, 0, CheckProgressText(checked, entries.size()));
    };
    // The check ends early only when cancelled.
    if (!FindOutdatedFiles(clientDirectory, entries, cancel, reportCount, downloads, error)) {
        return Failed(UpdateFailure::Cancelled);
    }
    if (downloads.empty()) {
        Report(progress, 100, kClientUpToDateMessage);
        return {};
    }

    UpdateOutcome outcome =
        DownloadAll(session, clientDirectory, baseUrl, downloads, config.parallelDownloads, progress, cancel);
    if (outcome.ok()) {
        Report(progress, 100,
               outcome.launcherReplaced ? kLauncherReplacedMessage : L"Atualizacao concluida. Pronto para jogar.");
    }
    return outcome;
}

}  // namespace

UpdateOutcome UpdateClient(const fs::path& clientDirectory, const LauncherConfig& config, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    // Temporary files have been removed by their owners during unwinding.
    return Guarded([&] { return RunUnguarded(clientDirectory, config, sources, progress, cancel, transfers); },
                   [&](std::uint32_t code) { return Failed(UpdateFailure::Unexpected, {}, code); });
}

}  // namespace quorvel
