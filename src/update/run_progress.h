// What the update run reports while it works: one progress value per report, and the download
// phase's reports built from the byte counters its workers keep.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest.h"
#include "update/progress_text.h"

namespace quorvel {

struct UpdateProgress {
    std::int32_t percent = 0;  // 0 to 100; by bytes during downloads, never going back
    std::wstring message;
    // Speed and time left while downloading ("12,3 MB/s, faltam 2 min"), empty while unknown.
    // StatusLineText (update/progress_text.h) joins it to the message for the status area.
    std::wstring detail;
    // The file the message names, as it stands in the message; empty when it names none. A status
    // line too narrow for the whole message shortens only this.
    std::wstring path;
};

using UpdateProgressCallback = std::function<void(const UpdateProgress&)>;

// A report without detail; nothing when there is no callback.
void ReportProgress(const UpdateProgressCallback& progress, std::int32_t percent, std::wstring message);

// How long the downloads wait for the server without a byte before the status line says so.
inline constexpr std::chrono::milliseconds kServerQuietNotice{3000};

// One file of the download phase as its reports see it.
struct PlannedDownload {
    const ManifestEntry* entry = nullptr;
    std::uint64_t plannedBytes = 0;  // what the file will fetch: the patch's ranges or the whole file
    std::int32_t reusedPercent = -1;  // of a patched file, the share its local copies give; -1 otherwise
    std::uint64_t keptBytes = 0;  // the file's first bytes an earlier run left, which are not fetched again
};

// The reports of the download phase: one as each file starts, and a few a second in between with
// the bar by bytes and the speed. The bar never goes back. While a download waits to try again the
// line counts down; while the downloads wait for the server and no byte has come for `quiet`, it
// says so rather than name a file. Runs on the calling thread; only the byte counters, the
// attempts out and the retry marks are written by the workers.
class DownloadReports {
public:
    DownloadReports(const UpdateProgressCallback& progress, const std::vector<PlannedDownload>& downloads,
                    std::chrono::milliseconds quiet = kServerQuietNotice);

    // On the download's worker: its patch failed, or the bytes an earlier run left proved wrong;
    // the file comes whole.
    void PatchDropped(std::size_t index);
    void StartedOver(std::size_t index) { PatchDropped(index); }

    // Bytes of the download held so far, kept ones included (lowered again when a transfer starts
    // over).
    std::atomic<std::uint64_t>& Counter(std::size_t index) { return received_[index]; }
    // The download's requests at the server now (TransferRequest::attemptsOut).
    std::atomic<std::uint32_t>& AttemptsOut(std::size_t index) { return attemptsOut_[index]; }

    // On the download's worker: it waits before trying again, or has stopped waiting.
    void Retrying(std::size_t index, const RetryNotice& notice);

    void Started(std::size_t index);
    void Ended(std::size_t index);
    void Tick() { Send(false); }

private:
    using Clock = std::chrono::steady_clock;

    // Bytes this run fetched of the download: held ones beyond those kept from an earlier run.
    std::uint64_t Fetched(std::size_t index) const;
    std::uint64_t Share(std::size_t index) const;
    // The file in flight with the most bytes still to come; the last started while none is.
    std::optional<std::size_t> Named() const;
    // The line's text, and the file it names when it names one.
    struct Line {
        std::wstring message;
        std::wstring path;
    };
    Line Message() const;
    void Send(bool always);

    const UpdateProgressCallback& progress_;
    const std::vector<PlannedDownload>& downloads_;
    std::vector<std::atomic<std::uint64_t>> received_;
    std::vector<std::atomic<std::uint64_t>> planned_;  // the bytes each file will fetch
    std::vector<std::atomic<std::uint64_t>> kept_;     // held from an earlier run
    std::set<std::size_t> done_;
    std::uint64_t finishedPlanned_ = 0;
    std::vector<std::atomic<Clock::rep>> retryAt_;  // 0 while not waiting
    std::vector<std::atomic<bool>> retryServer_;    // the server said "not now" rather than the link failing
    std::vector<std::atomic<std::uint32_t>> attemptsOut_;
    std::chrono::milliseconds quiet_;
    std::uint64_t heard_ = 0;     // the counters' sum as last seen
    Clock::time_point heardAt_;   // when it last changed, or the downloads began to wait for the server
    bool waitingForServer_ = false;  // some download had a request at the server at the last report
    std::vector<std::size_t> inFlight_;  // at most the number of workers
    std::uint64_t finished_ = 0;
    std::uint64_t total_ = 0;
    TransferRateMeter meter_;
    std::optional<std::size_t> lastStarted_;
    std::int32_t percent_ = 0;
    std::int32_t sentPercent_ = -1;
    std::wstring sentDetail_;
    std::wstring sentMessage_;
};

}  // namespace quorvel
