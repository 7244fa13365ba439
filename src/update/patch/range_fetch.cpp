#include "update/patch/range_fetch.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

#include "update/patch/patch_range.h"
#include "util/exception_boundary.h"
#include "util/stop_signal.h"

namespace quorvel {

namespace {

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
// checked, with the transfer's failure. `stop` ends it (another range failed, the run is ending
// or cancelled). Its passing failures draw on `retries`; `retrying` hears of each before its wait
// and says whether the range is asked again at all (false: it has set `cancel`).
bool FetchRange(HttpSession& session, const std::wstring& url, const PatchOperation& operation,
                const ChunkIndex& remote, PatchFile& file, const TransferRequest& base, const StopSignal* cancel,
                const StopSignal* stop, SharedBackoff& retries,
                const std::function<bool(const RetryNotice&)>& retrying, TransferFailure& failure) {
    RangeSink sink(file, remote, operation, *base.received);
    TransferRequest request = base;
    request.cancel = cancel;
    request.stop = stop;
    request.received = nullptr;
    request.sharedBackoff = &retries;
    // The countdown's later notices of a wait go where its first one went.
    request.onRetry = [&, told = true](const RetryNotice& notice) mutable {
        if (notice.waiting && !notice.again) told = retrying(notice);
        if (notice.waiting && !told) return;
        if (base.onRetry) base.onRetry(notice);
    };
    request.range = TransferRequest::ByteRange{operation.targetOffset, operation.length};
    request.maxBytes = operation.length;
    request.expectedBytes = operation.length;
    request.acceptRange = [&](const std::wstring& contentRange) {
        return IsExpectedContentRange(AsciiOf(contentRange), operation.targetOffset, operation.length,
                                      remote.fileSize);
    };
    return session.Get(url, sink, request, failure);
}

// Asks a plan's ranges side by side, up to kMaxRangesInFlight at once as far as the transfer pool
// has threads free: this thread and each helper take the next range until none is left or one has
// failed. A failed range sets `failed`, which ends the transfers still running at once, so the
// whole download follows without waiting for them. A helper no thread took before this thread ran
// out of ranges finds none left. `code` is the transfer code of the range that failed first.
bool FetchRangesSideBySide(HttpSession& session, const std::wstring& url, const std::wstring& path,
                           const PatchPlan& plan, const ChunkIndex& remote, PatchFile& file,
                           const TransferRequest& base, ThreadPool& transfers, RunRanges& ranges,
                           const std::function<bool()>& stopping, ErrorCode& code) {
    std::vector<const PatchOperation*> fetches;
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step == PatchStep::Fetch) fetches.push_back(&operation);
    }
    // The run's cancel also sets the job's stop, so the two signals a transfer watches are the
    // job's stop and this file's own.
    StopSignal failed;
    const StopSignal* runEnding = base.stop != nullptr ? base.stop : base.cancel;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> codeTaken{false};
    const auto fail = [&](ErrorCode first) {
        // The ranges that stop because of the first failure fail too; only the first one says why.
        if (!codeTaken.exchange(true)) code = first;
        failed.Set();
    };
    // One budget for the passing failures of all the file's ranges.
    SharedBackoff retries;
    const auto noteFailure = [&](const PatchOperation& operation, const TransferFailure& failure, bool retried,
                                 std::chrono::milliseconds wait) {
        RangeFailureNote note;
        note.first = operation.targetOffset;
        note.length = operation.length;
        note.failure = failure;
        note.retried = retried;
        note.wait = wait;
        return ranges.Failed(path, note);
    };
    const auto work = [&]() noexcept {
        try {
            while (!failed.IsSet()) {
                const std::size_t index = next++;
                if (index >= fetches.size()) return;
                const PatchOperation& operation = *fetches[index];
                const auto retrying = [&](const RetryNotice& notice) {
                    if (!noteFailure(operation, notice.failure, true, notice.wait)) return true;
                    fail(TransferCode(notice.failure));
                    return false;
                };
                TransferFailure failure;
                if (stopping()) {
                    fail(WindowsCode(ERROR_CANCELLED));
                } else if (!FetchRange(session, url, operation, remote, file, base, &failed, runEnding, retries,
                                       retrying, failure)) {
                    // A range ended because another one failed, or the run is ending, is no fault of its own.
                    if (failure.step != TransferStep::Cancelled) noteFailure(operation, failure, false, {});
                    fail(TransferCode(failure));
                }
            }
        } catch (...) {
            fail(WindowsCode(CurrentExceptionCode()));
        }
    };
    const std::size_t inFlight = std::min<std::size_t>(fetches.size(), kMaxRangesInFlight);
    TaskGroup helpers(transfers);
    try {
        for (std::size_t i = 1; i < inFlight; ++i) helpers.Run(work);
    } catch (const std::exception&) {
        // Fewer at once, all the same.
    }
    work();
    helpers.Wait();
    return !failed.IsSet() && next.load() >= fetches.size();
}

}  // namespace

int SpareRangesOfRun(int parallel) { return std::clamp(parallel, 1, kMaxRangesInFlight) - 1; }

bool RunRanges::Failed(const std::wstring& path, RangeFailureNote note) {
    const int failed = failed_.fetch_add(1) + 1;
    note.runGaveUp = failed == kFailedRangesBeforeWhole;
    if (failed >= kFailedRangesBeforeWhole) note.retried = false;
    if (onFailure_) onFailure_(path, note);
    return failed >= kFailedRangesBeforeWhole;
}

bool PatchOverHttp(HttpSession& session, const std::wstring& url, const std::wstring& path, const PatchJob& job,
                   const TransferRequest& base, ThreadPool& transfers, ThreadPool& cpu, RunRanges& ranges,
                   const std::function<bool()>& stopping, PatchFailure& failure, ErrorCode& code) {
    failure = PatchFailure::None;
    code = {};
    ErrorCode rangeCode;
    try {
        const RangeFetcher fetchRanges = [&](const PatchPlan& plan, const ChunkIndex& remote, PatchFile& file) {
            return FetchRangesSideBySide(session, url, path, plan, remote, file, base, transfers, ranges, stopping,
                                         rangeCode);
        };
        DWORD fileCode = 0;
        if (ApplyPatch(job.request, job.remote, job.prepared, fetchRanges, stopping, cpu, failure, fileCode)) {
            return true;
        }
        // A Fetch failure's own code is the range's; ApplyPatch has none of its own for it.
        code = failure == PatchFailure::Fetch && rangeCode ? rangeCode : WindowsCode(fileCode);
        return false;
    } catch (const std::exception&) {
        // No signal or thread to be had: the file comes whole.
        code = WindowsCode(CurrentExceptionCode());
        return false;
    }
}

}  // namespace quorvel
