/*
 * Turns the byte counts and events of several downloads into one progress report with a
 * percentage, a message and a speed detail. The per-file vectors share the index of the download
 * list. Started, Retrying, PatchDropped and Ended record what happens to a file, and Send adds
 * everything up, feeds the rate meter and calls the callback when the report has changed. The
 * per-file counters are read through load(), but the in-flight list, the finished sums and the
 * last sent values are plain members with no lock here, so Started, Ended and Send must not
 * overlap.
 */
#include "update/run_progress.h"

#include <algorithm>
#include <optional>

#include "update/update_messages.h"

namespace quorvel {

// For reports outside the download phase's sums: detail and path stay empty, and an empty callback
// is skipped.
void ReportProgress(const UpdateProgressCallback& progress, std::int32_t percent, std::wstring message) {
    if (progress) progress(UpdateProgress{percent, std::move(message), {}, {}});
}

DownloadReports::DownloadReports(const UpdateProgressCallback& progress, const std::vector<PlannedDownload>& downloads,
                                 std::chrono::milliseconds quiet)
    : progress_(progress), downloads_(downloads), received_(downloads.size()), planned_(downloads.size()),
      kept_(downloads.size()), retryAt_(downloads.size()), retryServer_(downloads.size()), attemptsOut_(downloads.size()), quiet_(quiet),
      heardAt_(Clock::now()) {
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        planned_[i] = downloads[i].plannedBytes;
        kept_[i] = downloads[i].keptBytes;
        // Starting at the kept bytes makes Fetched zero, so what an earlier run left does not
        // count as progress or speed.
        received_[i] = downloads[i].keptBytes;
    }
    // A first sample of zero bytes lets the rate be measured from the start of the downloads.
    meter_.Add(TransferRateMeter::Clock::now(), 0);
}

// The file now comes whole, so nothing counts as kept and its full size is planned. The next Send
// raises the total to match.
void DownloadReports::PatchDropped(std::size_t index) {
    kept_[index] = 0;
    received_[index] = 0;
    planned_[index] = downloads_[index].entry->size;
}

void DownloadReports::Retrying(std::size_t index, const RetryNotice& notice) {
    retryServer_[index] = notice.failure.step == TransferStep::Status;
    // Stored as a raw tick count, where 0 means no wait. A notice that is not waiting therefore
    // ends the countdown.
    retryAt_[index] = notice.waiting ? (Clock::now() + notice.wait).time_since_epoch().count() : 0;
}

void DownloadReports::Started(std::size_t index) {
    inFlight_.push_back(index);
    lastStarted_ = index;
    Send(true);
}

// Moves the file's bytes and plan from the per-file counters into the finished sums. An index not
// in flight is ignored, so a second call cannot count a file twice.
void DownloadReports::Ended(std::size_t index) {
    const auto found = std::find(inFlight_.begin(), inFlight_.end(), index);
    if (found == inFlight_.end()) return;
    inFlight_.erase(found);
    finished_ += Share(index);
    finishedPlanned_ += planned_[index].load();
    done_.insert(index);
}

// Received includes the kept bytes: 450 received with 300 kept gives 150. Below the kept count the
// result is 0, since the unsigned subtraction would wrap.
std::uint64_t DownloadReports::Fetched(std::size_t index) const {
    const std::uint64_t received = received_[index].load();
    const std::uint64_t kept = kept_[index].load();
    return received > kept ? received - kept : 0;
}

// More bytes than listed count as the listed size.
std::uint64_t DownloadReports::Share(std::size_t index) const {
    return std::min<std::uint64_t>(Fetched(index), planned_[index].load());
}

std::optional<std::size_t> DownloadReports::Named() const {
    // A start is told as it happens; between starts the line follows what still has most to come.
    if (lastStarted_ && std::find(inFlight_.begin(), inFlight_.end(), *lastStarted_) != inFlight_.end() &&
        Fetched(*lastStarted_) == 0) {
        return lastStarted_;
    }
    std::optional<std::size_t> named;
    std::uint64_t most = 0;
    for (const std::size_t index : inFlight_) {
        const std::uint64_t left = planned_[index].load() - Share(index);
        // On a tie the file started first stays named, because only a larger remainder replaces
        // it. The first file is taken even with nothing left.
        if (!named || left > most) {
            named = index;
            most = left;
        }
    }
    return named;
}

// While a download waits to try again the line says so, counting down; the bar holds.
DownloadReports::Line DownloadReports::Message() const {
    std::optional<Clock::time_point> soonest;
    bool server = false;
    for (const std::size_t index : inFlight_) {
        const Clock::rep at = retryAt_[index].load();
        // Files that are not waiting are skipped, so one waiting file is enough to show the
        // countdown.
        if (at == 0) continue;
        const Clock::time_point when{Clock::duration(at)};
        if (!soonest || when < *soonest) {
            soonest = when;
            server = retryServer_[index].load();
        }
    }
    if (!soonest) {
        if (waitingForServer_ && Clock::now() - heardAt_ >= quiet_) return {kWaitingForServerText, {}};
        const std::optional<std::size_t> named = Named();
        // With nothing in flight the line is empty, and Send then reports nothing.
        if (!named) return {};
        const ManifestEntry& entry = *downloads_[*named].entry;
        return {UpdatingFileText(entry.path, downloads_[*named].reusedPercent), std::wstring(entry.path)};
    }
    // The time may already have passed before the retry clears it; the countdown then stays at
    // zero instead of going negative.
    const auto left = std::max(*soonest - Clock::now(), Clock::duration(0));
    // Only whether the server answered with a status was kept, so a failure with just that step is
    // made up for the text.
    TransferFailure why;
    why.step = server ? TransferStep::Status : TransferStep::Read;
    return {RetryWaitText(why, std::chrono::duration_cast<std::chrono::milliseconds>(left)), {}};
}

void DownloadReports::Send(bool always) {
    // The quiet counts from the last byte, or from when the downloads began to wait for the server
    // (after a countdown, say), whichever came later.
    std::uint64_t heard = 0;
    // Finished files are summed too, so a file's end does not look like a change in the bytes
    // heard.
    for (const auto& counter : received_) heard += counter.load();
    const bool waiting = std::any_of(inFlight_.begin(), inFlight_.end(),
                                     [this](std::size_t index) { return attemptsOut_[index].load() > 0; });
    if (heard != heard_ || (waiting && !waitingForServer_)) heardAt_ = Clock::now();
    heard_ = heard;
    waitingForServer_ = waiting;

    // A download that started over below what an earlier run left fetches the whole file after all.
    for (const std::size_t index : inFlight_) {
        const std::uint64_t kept = kept_[index].load();
        if (kept > 0 && received_[index].load() < kept) {
            kept_[index] = 0;
            planned_[index] = downloads_[index].entry->size;
        }
    }
    // A dropped patch makes its file's share larger; the total follows.
    std::uint64_t total = finishedPlanned_;
    for (std::size_t i = 0; i < planned_.size(); ++i) {
        // Finished files are already in finishedPlanned_; adding them here would count them twice.
        if (!done_.contains(i)) total += planned_[i].load();
    }
    // The total only grows, and with the cap on received below, the bytes left cannot wrap below
    // zero.
    total_ = std::max(total_, total);
    std::uint64_t received = finished_;
    for (const std::size_t index : inFlight_) received += Share(index);
    received = std::min(received, total_);
    meter_.Add(TransferRateMeter::Clock::now(), received);
    // The bar does not move back: at 50 of 100 bytes it shows 50, and if the total then grows to
    // 200 the computed 25 is passed over.
    percent_ = std::max(percent_, DownloadPercent(received, total_));
    std::wstring detail = TransferDetailText(meter_.BytesPerSecond(), total_ - received);
    Line line = Message();
    if (line.message.empty()) return;  // between the last file's end and the run's own final report
    // Repeats are dropped unless the caller insists, as Started does.
    if (!always && percent_ == sentPercent_ && detail == sentDetail_ && line.message == sentMessage_) return;
    sentPercent_ = percent_;
    sentDetail_ = detail;
    // Copied before the callback's arguments are moved from, so the next comparison has the text
    // that was sent.
    sentMessage_ = line.message;
    if (progress_) {
        progress_(UpdateProgress{percent_, std::move(line.message), std::move(detail), std::move(line.path)});
    }
}

}  // namespace quorvel
