// A whole download of a big file as ranged pieces, side by side over the run's free download slots.
// No single answer carries 2^31 bytes (under Wine's WinHTTP an answer stops at 2,147,483,647), and
// a transfer that breaks off resumes where it stopped without the server naming a version of the
// file. While slots stand idle (no other file left to start) a stream that starts takes the first
// piece nobody fetches, or the back half of the one with the most still to come (piece_map.h), so a
// big file's tail never runs alone on one stream. The streams write at their offsets in the one
// download file, and a thread of the run's CPU pool hashes it in file order behind them; the caller
// checks that whole-file digest, so bytes of two versions of a file never pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "update/piece_map.h"
#include "util/thread_pool.h"

namespace quorvel {

// No request asks for more than this.
inline constexpr std::uint64_t kDownloadPieceBytes = 1ull << 30;
// A split leaves at least this to either side: a further request costs a round trip, and a new
// stream needs a few megabytes to come up to speed.
inline constexpr std::uint64_t kLeastSplitBytes = 2ull << 20;

struct PieceSizes {
    std::uint64_t most = kDownloadPieceBytes;
    std::uint64_t leastSplit = kLeastSplitBytes;
};

// Whether a file of `size` bytes comes this way rather than through one file sink: it needs more
// than one request, or it is big enough to split once.
bool FetchesInPieces(std::uint64_t size, const PieceSizes& sizes);

// The run's download slots (its parallel downloads). Each file's job holds one until it returns;
// the slots no job will need any more go to the pieces of big files still in flight.
class DownloadSlots {
public:
    DownloadSlots(std::size_t slots, std::size_t jobs) : slots_(slots), jobsLeft_(jobs) {}

    // A job returned (or will never run).
    void JobEnded();
    // Cheap, without the lock: whether TakeSpare might succeed.
    bool MaySpare() const { return jobsLeft_.load() + spares_.load() < slots_; }
    // One slot that no job will want, for a piece; false when there is none.
    bool TakeSpare();
    void GiveBack();

private:
    const std::size_t slots_;
    std::mutex mutex_;
    std::atomic<std::size_t> jobsLeft_;
    std::atomic<std::size_t> spares_{0};
};

enum class PiecedDownload {
    Done,      // every byte in the file and its digest taken; size and digest are the caller's to check
    NoRanges,  // the server answered a range with anything but exactly its bytes: fetch it whole
    Failed,    // `failure` (and `sinkFailure` for a Sink step) says why
};

struct PiecedResult {
    PiecedDownload how = PiecedDownload::Failed;
    TransferFailure failure;
    FileSinkFailure sinkFailure = FileSinkFailure::None;
    std::string digest;           // of the whole file, when Done
    std::vector<FileSpan> held;   // what the file holds of itself at the end, in order
    bool touched = false;         // the file was opened for writing: it is no longer as it was found
};

struct PiecedRequest {
    HttpSession& session;
    const std::wstring& url;
    std::uint64_t size;
    PieceSizes sizes;
    // Signals, retry notices, attempts out and the byte counter (which counts the whole file, held
    // spans included) for every stream; its range, resume and limits are the pieces' own.
    const TransferRequest& base;
    ThreadPool& transfers;  // the streams beside the caller's own
    ThreadPool& cpu;        // the digest
    DownloadSlots* slots;   // none: the caller's stream alone
};

// The `request.size` bytes of `request.url` into `file`, which holds `held` of them already (an
// earlier run's, checked only by the digest; none: the file starts empty). The streams' passing
// failures share one retry budget; a stream that fails for good ends the others at once, and a
// cancel or the run's stop ends them all within one read.
PiecedResult DownloadInPieces(const PiecedRequest& request, const std::filesystem::path& file,
                              const std::vector<FileSpan>& held);

}  // namespace quorvel
