#include "update/same_target_order.h"

#include <windows.h>

#include <chrono>
#include <map>
#include <string>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// How often a waiting download looks at the stop flag, which nobody signals.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

SameTargetOrder::SameTargetOrder(const fs::path& clientDirectory, const std::vector<const ManifestEntry*>& downloads)
    : previous_(downloads.size(), kNone), ended_(downloads.size(), false) {
    std::map<std::wstring, std::size_t> last;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        const auto [slot, inserted] = last.try_emplace(SameFileKey(clientDirectory / downloads[i]->path), i);
        if (!inserted) {
            previous_[i] = slot->second;
            slot->second = i;
        }
    }
}

bool SameTargetOrder::WaitForTurn(std::size_t index, const std::atomic<bool>& stop) {
    const std::size_t previous = previous_[index];
    if (previous == kNone) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ended_[previous]) {
        if (stop.load()) return false;
        changed_.wait_for(lock, kStopPoll);
    }
    return true;
}

void SameTargetOrder::Ended(std::size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_[index] = true;
    }
    changed_.notify_all();
}

}  // namespace quorvel
