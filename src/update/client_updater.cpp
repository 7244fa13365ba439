// UpdateClient: manifest, check phase (check_phase.cpp), download phase on a pool of workers.
#include "update/client_updater.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "update/check/check_phase.h"
#include "update/patch/chunk_index.h"
#include "update/patch/chunk_index_line.h"
#include "update/patch/patcher.h"
#include "update/file_replacement.h"
#include "util/job_pool.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_fetch.h"
#include "update/patch/patch_range.h"
#include "update/progress_text.h"
#include "update/same_target_order.h"
#include "update/manifest/url_path.h"
#include "net/transfer_sinks.h"
#include "util/exception_boundary.h"
#include "util/paths.h"
#include "util/sha256.h"
#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// At most this many ranges of one file in flight: each costs two threads and a transfer's buffers
// (about 2.5 MB of working set together, which a third range took over the run's memory budget),
// and two already halve the round trips that asking them one by one costs; over a slow link the
// bandwidth, not the round trips, bounds a patch.
constexpr int kMaxRangesInFlight = 2;

// Ranges asked beside a file's own request, shared by the whole run (one): the session allows one
// connection per download plus these, so no request ever queues for a connection (on Windows a
// queued request could run into its time-out and drop a patch for nothing).
int SpareRangesOfRun(int parallel) { return std::clamp(parallel, 1, kMaxRangesInFlight) - 1; }

class SpareRanges {
public:
    explicit SpareRanges(int count) : free_(count) {}
    bool TryTake() {
        int free = free_.load();
        while (free > 0) {
            if (free_.compare_exchange_weak(free, free - 1)) return true;
        }
        return false;
    }
    void Give(int count) { free_ += count; }

private:
    std::atomic<int> free_;
};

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

// A changed file that the run rebuilds from its chunk index and the local copies, planned before
// the downloads start so that the byte total counts only what will be fetched.
struct PatchJob {
    ChunkIndex remote;
    FilePatchRequest request;
    PreparedPatch prepared;
};

// One fetched range on its way into the patch file, counted into the file's progress as it comes;
// a range asked again starts its count over.
class RangeSink final : public TransferSink {
public:
    RangeSink(PatchFile& file, const ChunkIndex& remote, const PatchOperation& fetch,
              std::atomic<std::uint64_t>& received)
        : file_(file), remote_(remote), fetch_(fetch), received_(received) {}

    bool Begin(std::uint64_t offset, DWORD& code) override {
        if (offset != 0) {
            code = ERROR_INTERNAL_ERROR;
            return false;
        }
        received_ -= written_;
        written_ = 0;
        writer_.emplace(file_, remote_, fetch_);
        return true;
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override {
        if (!writer_->Write(data, size, code)) return false;
        written_ += size;
        received_ += size;
        return true;
    }
    bool Finish(DWORD& code) override {
        if (writer_->Complete()) return true;
        code = ERROR_INVALID_DATA;
        return false;
    }
    std::size_t ChunkBytes() const override { return kFileChunkBytes; }

private:
    PatchFile& file_;
    const ChunkIndex& remote_;
    const PatchOperation& fetch_;
    std::atomic<std::uint64_t>& received_;
    std::optional<FetchedRangeWriter> writer_;
    std::uint64_t written_ = 0;
};

// A header value that is plain ASCII, as a Content-Range is; anything else reads as no value.
std::string AsciiOf(const std::wstring& text) {
    std::string ascii;
    for (const wchar_t c : text) {
        if (c < 0x20 || c > 0x7E) return {};
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

// One Fetch step asked of the site into the patch file; false when it did not arrive whole and
// checked. `stop` ends it (another range failed, the run is ending or cancelled).
bool FetchRange(HttpSession& session, const std::wstring& url, const PatchOperation& operation,
                const ChunkIndex& remote, PatchFile& file, const TransferRequest& base, const StopSignal* cancel,
                const StopSignal* stop) {
    RangeSink sink(file, remote, operation, *base.received);
    TransferRequest request = base;
    request.cancel = cancel;
    request.stop = stop;
    request.received = nullptr;
    request.range = TransferRequest::ByteRange{operation.targetOffset, operation.length};
    request.maxBytes = operation.length;
    request.expectedBytes = operation.length;
    request.acceptRange = [&](const std::wstring& contentRange) {
        return IsExpectedContentRange(AsciiOf(contentRange), operation.targetOffset, operation.length,
                                      remote.fileSize);
    };
    TransferFailure failure;
    return session.Get(url, sink, request, failure);
}

// Asks a plan's ranges side by side, up to kMaxRangesInFlight at once as far as the run's spare
// ranges allow: each thread takes the next range until none is left or one has failed. A
// failed range sets `failed`, which ends the transfers still running at once, so the whole download
// follows without waiting for them.
bool FetchRangesSideBySide(HttpSession& session, const std::wstring& url, const PatchPlan& plan,
                           const ChunkIndex& remote, PatchFile& file, const TransferRequest& base,
                           SpareRanges& spare, const std::function<bool()>& stopping) {
    std::vector<const PatchOperation*> fetches;
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step == PatchStep::Fetch) fetches.push_back(&operation);
    }
    // The run's cancel also sets the job's stop, so the two signals a transfer watches are the
    // job's stop and this file's own.
    StopSignal failed;
    const StopSignal* runEnding = base.stop != nullptr ? base.stop : base.cancel;
    std::atomic<std::size_t> next{0};
    const auto work = [&]() noexcept {
        try {
            while (!failed.IsSet()) {
                const std::size_t index = next++;
                if (index >= fetches.size()) return;
                if (stopping() ||
                    !FetchRange(session, url, *fetches[index], remote, file, base, &failed, runEnding)) {
                    failed.Set();
                }
            }
        } catch (...) {
            failed.Set();
        }
    };
    const std::size_t threads = std::min<std::size_t>(fetches.size(), kMaxRangesInFlight);
    std::vector<std::thread> helpers;
    int taken = 0;
    for (std::size_t i = 1; i < threads && spare.TryTake(); ++i) {
        ++taken;
        try {
            helpers.emplace_back(work);
        } catch (const std::exception&) {
            break;  // fewer at once, all the same
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    spare.Give(taken);
    return !failed.IsSet() && next.load() >= fetches.size();
}

// Rebuilds the download file from the local copies and range requests through the run's session,
// with the file's own request (signals, retries, stall rule). True only when the result matched
// the manifest; otherwise the caller downloads the file whole over whatever was written.
bool TryPatch(HttpSession& session, const std::wstring& url, const PatchJob& job, const TransferRequest& base,
              SpareRanges& spare, const std::function<bool()>& stopping) {
    try {
        const RangeFetcher fetchRanges = [&](const PatchPlan& plan, const ChunkIndex& remote, PatchFile& file) {
            return FetchRangesSideBySide(session, url, plan, remote, file, base, spare, stopping);
        };
        PatchFailure failure = PatchFailure::None;
        DWORD code = 0;
        return ApplyPatch(job.request, job.remote, job.prepared, fetchRanges, stopping, failure, code);
    } catch (const std::exception&) {
        // No signal or thread to be had: the file comes whole.
        return false;
    }
}

// `request.stop` ends the transfer (another download failed, or the run was cancelled); `cancel`,
// the caller's own flag, is looked at once more before the rename, so a cancel that comes just as
// a small file has arrived still keeps the old version. `request` also carries the byte counter
// and the retry notices. The hosts are asked in turn, each answer checked against the entry.
bool DownloadAndReplace(HttpSession& session, const fs::path& clientDirectory, const std::vector<std::wstring>& hosts,
                        const ManifestEntry& entry, const PatchJob* patch, const std::function<void()>& patchDropped,
                        SpareRanges& spare, const TransferRequest& request, const StopSignal& cancel,
                        const fs::path& runningExe, UpdateOutcome& failed, std::atomic<bool>& launcherReplaced) {
    const fs::path target = clientDirectory / entry.path;
    // Declared before the sink, so the file is closed before it is removed.
    TemporaryFile temporary(target.native() + kTemporaryFileSuffix);
    const auto stopping = [&] { return cancel.IsSet() || (request.stop != nullptr && request.stop->IsSet()); };
    bool verified = false;
    if (patch != nullptr) {
        // The ranges come from the host the index came from.
        verified =
            TryPatch(session, JoinUrl(hosts[0], EncodeUrlPath(entry.path)), *patch, request, spare, stopping);
        if (!verified && stopping()) {
            failed = Failed(UpdateFailure::Cancelled);
            return false;
        }
        if (!verified) patchDropped();
    }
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
    DownloadReports(const UpdateProgressCallback& progress, const std::vector<const ManifestEntry*>& downloads,
                    const std::vector<std::optional<PatchJob>>& patches)
        : progress_(progress), downloads_(downloads), patches_(patches), received_(downloads.size()),
          planned_(downloads.size()), retryAt_(downloads.size()), retryServer_(downloads.size()) {
        for (std::size_t i = 0; i < downloads.size(); ++i) {
            planned_[i] = patches[i] ? patches[i]->prepared.plan.fetchBytes : downloads[i]->size;
        }
        meter_.Add(TransferRateMeter::Clock::now(), 0);
    }

    // On the download's worker: its patch failed, the file comes whole.
    void PatchDropped(std::size_t index) {
        received_[index] = 0;
        planned_[index] = downloads_[index]->size;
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
        if (const auto& patch = patches_[index]; patch && downloads_[index]->size > 0) {
            const std::uint64_t reused = patch->prepared.plan.reusedBytes * 100 / downloads_[index]->size;
            message_ += L" (" + std::to_wstring(reused) + L"% reaproveitado)";
        }
        Send(true);
    }

    void Ended(std::size_t index) {
        const auto found = std::find(inFlight_.begin(), inFlight_.end(), index);
        if (found == inFlight_.end()) return;
        inFlight_.erase(found);
        finished_ += Share(index);
        finishedPlanned_ += planned_[index].load();
        done_.insert(index);
    }

    void Tick() { Send(false); }

private:
    using Clock = std::chrono::steady_clock;

    // More bytes than listed count as the listed size.
    std::uint64_t Share(std::size_t index) const {
        return std::min<std::uint64_t>(received_[index].load(), planned_[index].load());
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
        // A dropped patch makes its file's share larger; the total follows.
        std::uint64_t total = finishedPlanned_;
        for (std::size_t i = 0; i < planned_.size(); ++i) {
            if (!done_.contains(i)) total += planned_[i].load();
        }
        total_ = std::max(total_, total);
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
    const std::vector<std::optional<PatchJob>>& patches_;
    std::vector<std::atomic<std::uint64_t>> received_;
    std::vector<std::atomic<std::uint64_t>> planned_;  // the bytes each file will fetch
    std::set<std::size_t> done_;
    std::uint64_t finishedPlanned_ = 0;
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
                          const std::vector<const ManifestEntry*>& downloads,
                          const std::vector<std::optional<PatchJob>>& patches, int parallel,
                          const UpdateProgressCallback& progress, const StopSignal& cancel) {
    std::atomic<bool> replacedRunningExe{false};
    const fs::path runningExe = RunningExecutablePath();
    DownloadReports reports(progress, downloads, patches);
    SameTargetOrder order(clientDirectory, downloads);
    // Each written by the worker that ran the job, read once the pool has ended.
    std::vector<UpdateOutcome> failures(downloads.size());
    JobPoolSetup setup;
    setup.count = downloads.size();
    setup.workers = static_cast<std::size_t>(std::clamp(parallel, 1, kMaximumParallelDownloads));
    SpareRanges spare(SpareRangesOfRun(parallel));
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
        const PatchJob* patch = patches[index] ? &*patches[index] : nullptr;
        const std::function<void()> patchDropped = [&reports, index] { reports.PatchDropped(index); };
        if (DownloadAndReplace(session, clientDirectory, hosts, *downloads[index], patch, patchDropped, spare,
                               request, cancel, runningExe, failures[index], replacedRunningExe)) {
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

// The chunk index of a changed file, fetched into memory with the cap and digest its manifest line
// gives, or nothing.
std::optional<ChunkIndex> FetchChunkIndex(HttpSession& session, const std::wstring& url,
                                          const ChunkIndexReference& reference, const StopSignal& cancel) {
    std::string body;
    CappedMemorySink sink(body, reference.indexSize);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = reference.indexSize;
    request.expectedBytes = reference.indexSize;
    request.shortRetryBudget = true;
    TransferFailure failure;
    if (!session.Get(url, sink, request, failure) || body.size() != reference.indexSize) return std::nullopt;
    Sha256 hash;
    hash.Update(body.data(), body.size());
    std::string digest;
    if (!hash.Finish(digest) || digest != reference.indexSha256) return std::nullopt;
    ChunkIndex index;
    std::uint64_t badLine = 0;
    if (ParseChunkIndex(body, index, badLine) != ChunkIndexStatus::Ok) return std::nullopt;
    return index;
}

// Plans a patch for every changed file that has an index and a local copy (the old file or a
// download an earlier run left behind). A file without one is downloaded whole, as is one whose
// index cannot be had or whose patch would not pay; only a cancel ends this early (false).
bool PreparePatches(HttpSession& session, const fs::path& clientDirectory, const std::wstring& host,
                    std::string_view manifest, const std::vector<const ManifestEntry*>& downloads,
                    const StopSignal& cancel, const UpdateProgressCallback& progress,
                    std::vector<std::optional<PatchJob>>& patches) {
    patches.clear();
    patches.resize(downloads.size());
    std::vector<ChunkIndexReference> references;
    std::string error;
    if (!ReadChunkIndexLines(manifest, references, error) || references.empty()) return true;
    // Each path converted once, not once per changed file; the first line for a path counts.
    std::map<std::wstring, const ChunkIndexReference*> referenceByPath;
    for (const ChunkIndexReference& reference : references) {
        referenceByPath.emplace(Utf8ToWide(reference.path), &reference);
    }
    const std::wstring suffix(kChunkIndexSuffix.begin(), kChunkIndexSuffix.end());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        if (cancel.IsSet()) return false;
        const ManifestEntry& entry = *downloads[i];
        const auto found = referenceByPath.find(entry.path);
        if (found == referenceByPath.end()) continue;
        const ChunkIndexReference* reference = found->second;
        PatchJob job;
        job.request.target = clientDirectory / entry.path;
        job.request.download = job.request.target.native() + kTemporaryFileSuffix;
        job.request.size = entry.size;
        job.request.sha256 = entry.sha256;
        job.request.indexSize = reference->indexSize;
        std::error_code ignored;
        if (!fs::is_regular_file(job.request.target, ignored) && !fs::is_regular_file(job.request.download, ignored)) {
            continue;
        }
        auto remote = FetchChunkIndex(session, JoinUrl(host, EncodeUrlPath(entry.path + suffix)), *reference, cancel);
        if (!remote) continue;
        job.remote = std::move(*remote);
        // Chunking a big old copy takes a while; a cancel ends it within a few MiB.
        Report(progress, 0, L"Comparando com a versao local: " + entry.path);
        PatchRefusal refusal = PatchRefusal::None;
        if (!PreparePatch(job.request, job.remote, job.prepared, refusal, [&cancel] { return cancel.IsSet(); })) {
            continue;
        }
        patches[i] = std::move(job);
    }
    return !cancel.IsSet();
}

UpdateOutcome RunUnguarded(const fs::path& clientDirectory, const LauncherConfig& config, const UpdateSources& sources,
                           const UpdateProgressCallback& progress, const StopSignal& cancel,
                           const HttpSessionOptions& transfers) {
    Report(progress, 0, kFetchingManifest);

    // One session for every request of the run, so kept-alive connections carry from file to file;
    // as many connections to a host as requests run side by side, whatever the system's default.
    HttpSessionOptions options = transfers;
    const int parallel = std::clamp(config.parallelDownloads, 1, kMaximumParallelDownloads);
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
    if (!FetchManifest(clientDirectory, config, sources, cancel, download, manifest, error)) {
        return FailedWith(cancel.IsSet() ? UpdateFailure::Cancelled : UpdateFailure::Manifest, std::move(error));
    }
    early.Stop();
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
    if (!FindOutdatedFiles(clientDirectory, entries, cancel, reportCount, downloads, &early)) {
        return Failed(UpdateFailure::Cancelled);
    }
    if (downloads.empty()) {
        Report(progress, 100, kClientUpToDateMessage);
        return {};
    }

    std::vector<std::optional<PatchJob>> patches;
    if (!PreparePatches(session, clientDirectory, hosts[0], manifest.bytes, downloads, cancel, progress, patches)) {
        return Failed(UpdateFailure::Cancelled);
    }
    UpdateOutcome outcome =
        DownloadAll(session, clientDirectory, hosts, downloads, patches, config.parallelDownloads, progress, cancel);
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
