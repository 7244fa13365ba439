#include "update/same_target_order.h"

#include <windows.h>

#include <chrono>
#include <map>
#include <string>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

SameTargetOrder::SameTargetOrder(const fs::path& clientDirectory, const std::vector<const ManifestEntry*>& downloads)
    : previous_(downloads.size(), kNone), ended_(downloads.size()) {
    std::map<std::wstring, std::size_t> last;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        const auto [slot, inserted] = last.try_emplace(SameFileKey(clientDirectory / downloads[i]->path), i);
        if (!inserted) {
            previous_[i] = slot->second;
            slot->second = i;
            UniqueKernelHandle& ended = ended_[previous_[i]];
            ended.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!ended) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
        }
    }
}

bool SameTargetOrder::WaitForTurn(std::size_t index, const StopSignal& stop) {
    const std::size_t previous = previous_[index];
    if (previous == kNone) return true;
    const HANDLE ended = ended_[previous].get();
    for (;;) {
        if (WaitForSingleObject(ended, 0) == WAIT_OBJECT_0) return true;
        if (stop.IsSet()) return false;
        WaitForAny({ended, stop.handle()}, std::chrono::hours(24));
    }
}

void SameTargetOrder::Ended(std::size_t index) {
    if (ended_[index]) SetEvent(ended_[index].get());
}

}  // namespace quorvel
