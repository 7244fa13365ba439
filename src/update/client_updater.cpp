// UpdateClient: manifest, check phase (check_phase.cpp), download phase on a pool of workers.
#include "update/client_updater.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <optional>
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

constexpr wchar_t kFetchingManifest[] = L"Baixando manifesto de atualizacao...";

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

// How one host's try at a file ended: verified in the temporary file, failed in a way that
// another host holding the same file may mend, or failed for good.
enum class FileTry { Verified, TryElsewhere, Failed };

// Whether a failed transfer is the host's doing rather than ours or the player's.
bool HostCouldNotDeliver(const TransferFailure& failure) {
    switch (failure.step) {
        case TransferStep::Send:
        case TransferStep::Status:
        case TransferStep::Read:
        case TransferStep::TooLarge:
        case TransferStep::Changed:
            return true;
        default:
            return false;
    }
}

FileTry DownloadVerified(HttpSession& session, const std::wstring& url, const fs::path& temporary,
                         const ManifestEntry& entry, const TransferRequest& request, UpdateOutcome& failed) {
    FileSink sink(temporary);
    TransferFailure failure;
    if (!session.Get(url, sink, request, failure)) {
        if (failure.step == TransferStep::TooLarge) {
            failed = Failed(UpdateFailure::SizeMismatch, entry.path);
        } else if (failure.step == TransferStep::Cancelled) {
            failed = Failed(UpdateFailure::Cancelled);
        } else {
            failed = FailedWith(UpdateFailure::Download, FileTransferMessage(url, sink, failure), url, failure.code);
        }
        return HostCouldNotDeliver(failure) ? FileTry::TryElsewhere : FileTry::Failed;
    }
    if (sink.written() != entry.size) {
        failed = Failed(UpdateFailure::SizeMismatch, entry.path);
        return FileTry::TryElsewhere;
    }
    if (sink.digest() != entry.sha256) {
        failed = Failed(UpdateFailure::DigestMismatch, entry.path);
        return FileTry::TryElsewhere;
    }
    return FileTry::Verified;
}

// `request.stop` ends the transfer (another download failed, or the run was cancelled); `cancel`,
// the caller's own flag, is looked at once more before the rename, so a cancel that comes just as
// a small file has arrived still keeps the old version. `request` also carries the byte counter
// and the retry notices. The hosts are asked in turn, each answer checked against the entry.
bool DownloadAndReplace(HttpSession& session, const fs::path& clientDirectory, const std::vector<std::wstring>& hosts,
                        const ManifestEntry& entry, const TransferRequest& request, const StopSignal& cancel,
                        const fs::path& runningExe, UpdateOutcome& failed, std::atomic<bool>& launcherReplaced) {
    const fs::path target = clientDirectory / entry.path;
    // Declared before the sink, so the file is closed before it is removed.
    TemporaryFile temporary(target.native() + kTemporaryFileSuffix);
    const auto stopping = [&] { return cancel.IsSet() || (request.stop != nullptr && request.stop->IsSet()); };
    bool verified = false;
    for (std::size_t host = 0; host < hosts.size() && !verified; ++host) {
        const std::wstring url = JoinUrl(hosts[host], EncodeUrlPath(entry.path));
        UpdateOutcome hostFailure;
        const FileTry tried = DownloadVerified(session, url, temporary.path(), entry, request, hostFailure);
        verified = tried == FileTry::Verified;
        // When no host delivers, the run's own host is named: the manifest came from there.
        if (!verified && (host == 0 || tried == FileTry::Failed)) failed = std::move(hostFailure);
        if (tried == FileTry::Failed || stopping()) break;
    }
    if (!verified) return false;
    if (stopping()) {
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
        : progress_(progress), downloads_(downloads), received_(downloads.size()), retryAt_(downloads.size()),
          retryServer_(downloads.size()) {
        for (const ManifestEntry* entry : downloads) total_ += entry->size;
        meter_.Add(TransferRateMeter::Clock::now(), 0);
    }

    // Bytes of the download held so far (lowered again when a transfer starts over).
    std::atomic<std::uint64_t>& Counter(std::size_t index) { return received_[index]; }

    // On the download's worker: it waits before trying again, or has stopped waiting.
    void Retrying(std::size_t index, const RetryNotice& notice) {
        retryServer_[index] = notice.failure.step == TransferStep::Status;
        retryAt_[index] = notice.waiting ? (Clock::now() + notice.wait).time_since_epoch().count() : 0;
    }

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
    using Clock = std::chrono::steady_clock;

    // More bytes than listed count as the listed size.
    std::uint64_t Share(std::size_t index) const {
        return std::min<std::uint64_t>(received_[index].load(), downloads_[index]->size);
    }

    // While a download waits to try again the line says so, counting down; the bar holds.
    std::wstring Message() const {
        std::optional<Clock::time_point> soonest;
        bool server = false;
        for (const std::size_t index : inFlight_) {
            const Clock::rep at = retryAt_[index].load();
            if (at == 0) continue;
            const Clock::time_point when{Clock::duration(at)};
            if (!soonest || when < *soonest) {
                soonest = when;
                server = retryServer_[index].load();
            }
        }
        if (!soonest) return message_;
        const auto left = std::max(*soonest - Clock::now(), Clock::duration(0));
        TransferFailure why;
        why.step = server ? TransferStep::Status : TransferStep::Read;
        return RetryWaitText(why, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }

    void Send(bool always) {
        std::uint64_t received = finished_;
        for (const std::size_t index : inFlight_) received += Share(index);
        received = std::min(received, total_);
        meter_.Add(TransferRateMeter::Clock::now(), received);
        percent_ = std::max(percent_, DownloadPercent(received, total_));
        std::wstring detail = TransferDetailText(meter_.BytesPerSecond(), total_ - received);
        std::wstring message = Message();
        if (!always && percent_ == sentPercent_ && detail == sentDetail_ && message == sentMessage_) return;
        sentPercent_ = percent_;
        sentDetail_ = detail;
        sentMessage_ = message;
        if (progress_) progress_(UpdateProgress{percent_, std::move(message), std::move(detail)});
    }

    const UpdateProgressCallback& progress_;
    const std::vector<const ManifestEntry*>& downloads_;
    std::vector<std::atomic<std::uint64_t>> received_;
    std::vector<std::atomic<Clock::rep>> retryAt_;  // 0 while not waiting
    std::vector<std::atomic<bool>> retryServer_;    // the server said "not now" rather than the link failing
    std::vector<std::size_t> inFlight_;  // at most the number of workers
    std::uint64_t finished_ = 0;
    std::uint64_t total_ = 0;
    TransferRateMeter meter_;
    std::wstring message_;
    std::int32_t percent_ = 0;
    std::int32_t sentPercent_ = -1;
    std::wstring sentDetail_;
    std::wstring sentMessage_;
};

// Lets the next download of the same file go, however this one ends.
struct TurnEnd {
    SameTargetOrder& order;
    std::size_t index;
    ~TurnEnd() { order.Ended(index); }
};

UpdateOutcome DownloadAll(HttpSession& session, const fs::path& clientDirectory, const std::vector<std::wstring>& hosts,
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
        TransferRequest request;
        request.cancel = &cancel;
        request.stop = &stop;
        request.received = &reports.Counter(index);
        // One byte past the entry's size is enough to know the body is wrong, and one short of it
        // is a body that broke off.
        request.maxBytes = downloads[index]->size;
        request.expectedBytes = downloads[index]->size;
        request.onRetry = [&reports, index](const RetryNotice& notice) { reports.Retrying(index, notice); };
        if (DownloadAndReplace(session, clientDirectory, hosts, *downloads[index], request, cancel, runningExe,
                               failures[index], replacedRunningExe)) {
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
                                        std::string& manifest, const StopSignal& cancel,
                                        const UpdateProgressCallback& progress, std::wstring& error) {
    CappedMemorySink sink(manifest, maxBytes);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = maxBytes;
    // A host that cannot deliver its manifest soon makes way for the other one.
    request.shortRetryBudget = true;
    request.onRetry = [&progress](const RetryNotice& notice) {
        Report(progress, 0, notice.waiting ? RetryWaitText(notice.failure, notice.wait) : kFetchingManifest);
    };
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
    Report(progress, 0, kFetchingManifest);

    // One session for every request of the run, so kept-alive connections carry from file to file;
    // as many connections to a host as downloads run side by side, whatever the system's default.
    HttpSessionOptions options = transfers;
    options.maxConnectionsPerServer = std::clamp(config.parallelDownloads, 1, kMaximumParallelDownloads);
    HttpSession session(options);
    FetchedManifest manifest;
    const ManifestDownload download = [&](const std::wstring& url, std::uint64_t maxBytes, std::string& body,
                                          std::wstring& message) {
        return DownloadManifest(session, url, maxBytes, body, cancel, progress, message);
    };
    std::wstring error;
    if (!FetchManifest(clientDirectory, config, sources, cancel, download, manifest, error)) {
        return FailedWith(cancel.IsSet() ? UpdateFailure::Cancelled : UpdateFailure::Manifest, std::move(error));
    }
    // A file the built-in primary cannot deliver is asked of its mirror, under the same manifest line.
    std::vector<std::wstring> hosts{manifest.baseUrl};
    if (manifest.baseUrl == sources.primaryBaseUrl && !sources.fallbackBaseUrl.empty()) {
        hosts.push_back(sources.fallbackBaseUrl);
    }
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
        DownloadAll(session, clientDirectory, hosts, downloads, config.parallelDownloads, progress, cancel);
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
