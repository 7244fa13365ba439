/*
 * Sorts the manifest's entries into current and outdated by running one job per entry on the pool.
 * Each job settles its entry by the first source that can answer: a known verdict, an unchanged
 * verified state, a digest hashed early, and last a read of the file. The jobs share one flag per
 * entry and a counter, and the outdated list is built from the flags once the pool is done.
 */
#include "update/check/check_phase.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "util/job_pool.h"
#include "util/sha256.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kCountInterval{250};

// A file whose size differs is not hashed at all.
bool IsCurrent(const fs::path& local, const ManifestEntry& entry, const EarlyHashes* early, const StopSignal& stop) {
    if (early != nullptr) {
        // A digest that differs settles the matter too; only a file without an early digest goes
        // on to be read.
        if (const std::optional<Sha256Digest> digest = early->DigestOf(local, entry.size)) {
            return *digest == entry.sha256;
        }
    }
    Sha256Digest digest;
    return Sha256FileOfSize(local, entry.size, digest, &stop) && digest == entry.sha256;
}

}  // namespace

unsigned CheckThreadCount(std::size_t entries) {
    // hardware_concurrency may return 0, which would put the clamp's upper bound below its lower
    // one.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    // With 8 cores, 0 entries give 1 thread, 3 give 3 and 100 give 4.
    return static_cast<unsigned>(std::clamp<std::size_t>(entries, 1, std::min(cores, kMaximumCheckThreads)));
}

// The pointers put in `outdated` lead into `entries`, which must outlive them unchanged.
bool FindOutdatedFiles(ThreadPool& pool, const fs::path& clientDirectory, const ManifestEntries& entries,
                       const StopSignal& cancel, const std::function<void(std::size_t checked)>& onCount,
                       std::vector<const ManifestEntry*>& outdated, const EarlyHashes* early,
                       VerifiedStates* verified, const std::vector<KnownVerdict>* known) {
    // One flag per entry, written by whichever thread checked it and read after all have ended.
    const auto needsDownload = std::make_unique<bool[]>(entries.size());
    std::atomic<std::size_t> checked{0};

    JobPoolSetup setup;
    setup.count = entries.size();
    setup.workers = CheckThreadCount(entries.size());
    setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
        if (cancel.IsSet()) return false;
        const KnownVerdict verdict = known != nullptr ? (*known)[index] : KnownVerdict::Unknown;
        if (verdict != KnownVerdict::Unknown) {
            needsDownload[index] = verdict == KnownVerdict::Outdated;
        } else if (verified != nullptr && verified->Unchanged(index)) {
            needsDownload[index] = false;
        } else {
            // A hash ended early by `stop` also sets the flag.
            needsDownload[index] = !IsCurrent(clientDirectory / entries[index].path, entries[index], early, stop);
            if (!needsDownload[index] && verified != nullptr) verified->Verified(index);
        }
        checked.fetch_add(1);
        return true;
    };
    if (onCount) setup.onTick = [&] { onCount(checked.load()); };
    setup.tickInterval = kCountInterval;

    // A job fails only when it sees the cancel.
    std::wstring ignored;
    // Returning here leaves the caller's `outdated` as it was; flags no job has written are still
    // false and would pass for current.
    if (RunJobPool(pool, setup, cancel, ignored) != JobPoolOutcome::Done) return false;
    outdated.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (needsDownload[i]) outdated.push_back(&entries[i]);
    }
    return true;
}

}  // namespace quorvel
