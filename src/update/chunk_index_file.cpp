// The index of a file on disk. Hashing is nearly all the work, and chunks hash independently: each
// segment of the file is cut on this thread, then its chunks are hashed on up to four threads kept
// for the whole file (and the whole file's digest on one more), so a player's copy is chunked in a
// fraction of the time one thread takes to hash it.
#include "update/chunk_index.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

constexpr std::size_t kSegmentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxChunkHashers = 4;

std::size_t ChunkHashers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 2, kMaxChunkHashers);
}

struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
};

// A few threads kept for the whole build, handed one task a segment: starting a thread costs
// milliseconds on some systems, and a fresh set for every segment made four hashing threads no
// faster than two.
class Crew {
public:
    // Starts up to `helpers` threads; fewer when the system gives no more.
    explicit Crew(std::size_t helpers) {
        for (std::size_t i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this, worker = i + 1] { Serve(worker); });
            } catch (const std::exception&) {
                break;
            }
        }
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Workers, this thread included.
    std::size_t Size() const { return threads_.size() + 1; }

    // Runs task(worker) once for every worker, 0 on this thread, and returns when all have ended.
    // `task` must not throw.
    void Run(const std::function<void(std::size_t)>& task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            pending_ = threads_.size();
            ++round_;
        }
        wake_.notify_all();
        task(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
        task_ = nullptr;
    }

private:
    void Serve(std::size_t worker) {
        std::uint64_t seen = 0;
        while (true) {
            const std::function<void(std::size_t)>* task = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || round_ != seen; });
                if (quit_) return;
                seen = round_;
                task = task_;
            }
            (*task)(worker);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t pending_ = 0;
    std::uint64_t round_ = 0;
    bool quit_ = false;
};

}  // namespace

bool BuildChunkIndexOfFile(const std::filesystem::path& file, const ChunkParameters& parameters, ChunkIndex& index,
                           std::string& error, WholeFileDigest wholeFileDigest,
                           const std::function<bool()>& stopped) {
    if (!AreValidChunkParameters(parameters)) {
        error = "chunk sizes out of bounds";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
        return false;
    }
    const bool hashWholeFile = wholeFileDigest == WholeFileDigest::Compute;
    ChunkIndex built;
    built.parameters = parameters;
    ContentChunker chunker(parameters);
    // The chunk that is still open at a segment's end moves to the start of the next segment.
    std::vector<std::uint8_t> segment(std::max<std::size_t>(kSegmentBytes, 2 * parameters.maxSize));
    std::size_t carried = 0;
    const std::size_t hashers = ChunkHashers();
    Crew crew(hashers - 1 + (hashWholeFile ? 1 : 0));
    const std::size_t workers = crew.Size();
    // The whole file's digest has a thread of its own when there is one to spare.
    const bool wholeApart = hashWholeFile && workers > 1;
    const std::size_t chunkWorkers = wholeApart ? workers - 1 : workers;
    Sha256 chunkHashes[kMaxChunkHashers + 1];
    Sha256 fileHash;
    bool hashFailed = false;
    bool atEnd = false;
    while (!atEnd) {
        if (stopped && stopped()) {
            error = "stopped";
            return false;
        }
        in.read(reinterpret_cast<char*>(segment.data() + carried), static_cast<std::streamsize>(segment.size() - carried));
        const auto read = static_cast<std::size_t>(in.gcount());
        if (in.bad()) {
            error = "cannot be read to its end";
            return false;
        }
        atEnd = !in;
        const std::size_t filled = carried + read;

        std::vector<Span> chunks;
        std::size_t chunkStart = 0;
        for (std::size_t at = carried; at < filled;) {
            bool chunkEnds = false;
            at += chunker.Scan(segment.data() + at, filled - at, chunkEnds);
            if (chunkEnds) {
                chunks.push_back({chunkStart, at - chunkStart});
                chunkStart = at;
            }
        }
        if (atEnd && chunkStart < filled) chunks.push_back({chunkStart, filled - chunkStart});

        const std::size_t first = built.chunks.size();
        for (const Span& chunk : chunks) built.chunks.push_back({static_cast<std::uint32_t>(chunk.length), {}});
        bool failed[kMaxChunkHashers + 1] = {};
        const std::function<void(std::size_t)> task = [&](std::size_t worker) {
            if (wholeApart && worker == workers - 1) {
                fileHash.Update(segment.data() + carried, read);
                return;
            }
            try {
                Sha256& hash = chunkHashes[worker];
                for (std::size_t i = worker; i < chunks.size(); i += chunkWorkers) {
                    hash.Reset();
                    hash.Update(segment.data() + chunks[i].start, chunks[i].length);
                    if (!hash.Finish(built.chunks[first + i].sha256)) failed[worker] = true;
                }
            } catch (...) {
                failed[worker] = true;
            }
            if (hashWholeFile && !wholeApart) fileHash.Update(segment.data() + carried, read);
        };
        crew.Run(task);
        for (std::size_t worker = 0; worker < workers; ++worker) hashFailed = hashFailed || failed[worker];

        built.fileSize += read;
        carried = filled - chunkStart;
        std::memmove(segment.data(), segment.data() + chunkStart, carried);
    }
    if (hashFailed || (hashWholeFile && !fileHash.Finish(built.fileSha256))) {
        error = "the SHA-256 service failed";
        return false;
    }
    index = std::move(built);
    return true;
}

}  // namespace quorvel
