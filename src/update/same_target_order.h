// Manifest entries that name one local file (listed twice, or spelled two ways: "Data/a.bmd",
// "data\A.BMD") share one download file beside it. Their downloads must never overlap, and they end
// in manifest order, as they would one after the other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "update/manifest/manifest.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {

class SameTargetOrder {
public:
    // Throws std::system_error when the system has no event to give.
    SameTargetOrder(const std::filesystem::path& clientDirectory, const std::vector<const ManifestEntry*>& downloads);

    // Waits until the download listed before `index` for the same file has ended. False when `stop`
    // was set first.
    bool WaitForTurn(std::size_t index, const StopSignal& stop);
    // Every download that got its turn ends with this, whatever its outcome.
    void Ended(std::size_t index);

    // The earlier download of the same file, or `kNone`.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t Previous(std::size_t index) const { return previous_[index]; }

private:
    std::vector<std::size_t> previous_;
    // Set when the download ends, only for those that another one waits for.
    std::vector<UniqueKernelHandle> ended_;
};

}  // namespace quorvel
