#include "update/check/early_hashes.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "update/manifest/manifest.h"
#include "util/exception_boundary.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/stop_signal.h"
#include "util/text_block.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Paths found but not yet hashed; the walk hashes one itself rather than run further ahead.
constexpr std::size_t kMaxQueuedFiles = 1024;

// Sizes and file times come from the system in two 32-bit halves.
std::uint64_t Joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// A file the walk found, with the one name the system gives it, less the folder's own.
struct FoundFile {
    fs::path path;
    std::wstring key;
};

// What is kept of a file hashed whole, beside its key in the keys' blocks of text.
struct KeptDigest {
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;
    Sha256Digest digest;
};

}  // namespace

struct EarlyHashes::State {
    fs::path directory;
    // The folder's SameFileKey with a final backslash: the common start of every file's key, kept
    // once rather than in each.
    std::wstring prefix;
    StopSignal stop;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<FoundFile> queue;
    bool walked = false;
    std::size_t found = 0;
    WideTextBlock keys;
    std::unordered_map<std::wstring_view, KeptDigest> hashed;
    // Last, so that its tasks have ended before anything they use goes.
    std::optional<TaskGroup> tasks;

    void Hash(FoundFile& file) {
        HashedFile result;
        if (!Sha256FileUnlessStopped(file.path, stop, result)) return;
        const KeptDigest kept{result.size, result.lastWriteTime, result.digest};
        const std::lock_guard lock(mutex);
        hashed.insert_or_assign(keys.Add(file.key), kept);
    }

    // Takes the next path, waiting while the walk may still find one; false once there is none.
    bool Next(FoundFile& file) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop.IsSet() || !queue.empty() || walked; });
        if (stop.IsSet() || queue.empty()) return false;
        file = std::move(queue.front());
        queue.pop_front();
        return true;
    }

    void HashQueued() {
        FoundFile file;
        while (Next(file)) Hash(file);
    }

    // Depth first, folders as the file system lists them; reparse points (links, junctions) are
    // not followed, so the walk stays in the client folder. A file is hashed only under a name a
    // manifest could list (no device name, nothing that resolves outside the folder, none of our own
    // files beside the client's), so no open here reaches a port or a console.
    void Walk() {
        // Each folder with its path relative to the client folder ("" for the folder itself).
        std::vector<std::pair<fs::path, std::wstring>> folders{{directory, std::wstring()}};
        while (!folders.empty() && !stop.IsSet()) {
            const auto [folder, relative] = std::move(folders.back());
            folders.pop_back();
            WIN32_FIND_DATAW data{};
            const UniqueFind find(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
            if (!find) continue;
            std::vector<std::pair<fs::path, std::wstring>> subfolders;
            do {
                const std::wstring_view name(data.cFileName);
                if (name == L"." || name == L"..") continue;
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
                std::wstring path = relative.empty() ? std::wstring(name) : relative + L'\\' + std::wstring(name);
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    subfolders.emplace_back(folder / name, std::move(path));
                    continue;
                }
                const std::uint64_t size = Joined(data.nFileSizeHigh, data.nFileSizeLow);
                if (size > kEarlyHashMaxFileBytes) continue;
                FoundFile file{folder / name, std::wstring()};
                if (CheckListedPath(directory, path, file.key) != ListedPathVerdict::Listable) continue;
                if (!file.key.starts_with(prefix)) continue;
                file.key.erase(0, prefix.size());
                Queue(std::move(file));
            } while (!stop.IsSet() && FindNextFileW(find.get(), &data));
            if (found >= kEarlyHashMaxFiles) break;
            // Popped from the back: the folder's first subfolder is walked next.
            folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
        }
    }

    void Queue(FoundFile file) {
        std::unique_lock lock(mutex);
        if (found >= kEarlyHashMaxFiles) return;
        ++found;
        if (queue.size() >= kMaxQueuedFiles) {
            // The hashing threads are behind: this one helps rather than holding more paths.
            lock.unlock();
            Hash(file);
            return;
        }
        queue.push_back(std::move(file));
        wake.notify_one();
    }

    void EndWalk() {
        const std::lock_guard lock(mutex);
        walked = true;
        wake.notify_all();
    }
};

EarlyHashes::EarlyHashes(const fs::path& clientDirectory, ThreadPool& pool) noexcept {
    bool walkQueued = false;
    Unthrowing([&] {
        auto state = std::make_unique<State>();
        state->directory = clientDirectory;
        state->prefix = SameFileKey(clientDirectory);
        if (state->prefix.empty() || state->prefix.back() != L'\\') state->prefix += L'\\';
        State* s = state.get();
        state_ = std::move(state);
        s->tasks.emplace(pool);
        for (std::size_t i = 0; i < pool.MaxThreads(); ++i) {
            // The first task walks the folder, then hashes with the others.
            s->tasks->Run([s, walker = i == 0] {
                Unthrowing([&] {
                    if (walker) s->Walk();
                });
                if (walker) s->EndWalk();
                Unthrowing([&] { s->HashQueued(); });
            });
            walkQueued = true;
        }
    });
    // Without a walker nobody would end the waits of the others.
    if (state_ && !walkQueued) state_->EndWalk();
}

EarlyHashes::~EarlyHashes() { Stop(); }

void EarlyHashes::Wait() noexcept {
    if (!state_ || !state_->tasks) return;
    // The tasks throw nothing; a walk no thread took runs here.
    Unthrowing([&] { state_->tasks->Wait(); });
}

void EarlyHashes::Stop() noexcept {
    if (!state_) return;
    Unthrowing([&] {
        {
            const std::lock_guard lock(state_->mutex);
            state_->stop.Set();
            state_->wake.notify_all();
        }
        // A task no thread took yet sees the stop at once.
        if (state_->tasks) state_->tasks->Wait();
        state_->queue.clear();
    });
}

std::optional<Sha256Digest> EarlyHashes::DigestOf(const fs::path& file, std::uint64_t size) const noexcept {
    if (!state_ || state_->hashed.empty()) return std::nullopt;
    return Guarded(
        [&]() -> std::optional<Sha256Digest> {
            std::wstring key = SameFileKey(file);
            if (!key.starts_with(state_->prefix)) return std::nullopt;
            key.erase(0, state_->prefix.size());
            const auto found = state_->hashed.find(std::wstring_view(key));
            if (found == state_->hashed.end() || found->second.size != size) return std::nullopt;
            // A file written since it was hashed is read again by the check.
            WIN32_FILE_ATTRIBUTE_DATA now{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &now)) return std::nullopt;
            const std::uint64_t nowSize = Joined(now.nFileSizeHigh, now.nFileSizeLow);
            const std::uint64_t nowWritten = Joined(now.ftLastWriteTime.dwHighDateTime, now.ftLastWriteTime.dwLowDateTime);
            if (nowSize != size || nowWritten != found->second.lastWriteTime) return std::nullopt;
            return found->second.digest;
        },
        [](std::uint32_t) -> std::optional<Sha256Digest> { return std::nullopt; });
}

std::size_t EarlyHashes::HashedCount() const noexcept { return state_ ? state_->hashed.size() : 0; }

}  // namespace quorvel
