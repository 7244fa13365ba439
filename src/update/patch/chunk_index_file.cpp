// The index of a file on disk. Hashing is nearly all the work, and chunks hash independently: each
// segment of the file is read and cut on this thread, then its chunks are hashed on the threads of
// a pool (the update run's, or up to four of the build's own, and the whole file's digest on one
// more) while the next segment is read, so a player's copy is chunked in a fraction of the time one
// thread takes to hash it.
#include "update/patch/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "util/thread_pool.h"

namespace quorvel {

namespace {

// Two segments are in memory at once: one being hashed, the next being read. 1 MiB each holds a
// patch run's peak working set 2 MiB lower than 2 MiB did, at no measurable cost in time.
constexpr std::size_t kSegmentBytes = 1024 * 1024;
constexpr std::size_t kMaxChunkHashers = 4;

std::size_t ChunkHashers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 2, kMaxChunkHashers);
}

struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
};

// A piece of the file in memory: the chunk left open by the segment before, then what was read.
struct Segment {
    std::vector<std::uint8_t> bytes;
    std::size_t carried = 0;
    std::size_t read = 0;
    std::vector<Span> chunks;  // the chunks that end in it
    std::size_t open = 0;      // where the chunk still open at its end starts
    bool atEnd = false;
};

}  // namespace

bool BuildChunkIndexOfFile(const std::filesystem::path& file, const ChunkParameters& parameters, ChunkIndex& index,
                           std::string& error, WholeFileDigest wholeFileDigest,
                           const std::function<bool()>& stopped, ThreadPool* pool) {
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

    // Reads the next segment behind `previous` (whose open chunk moves to its start) and cuts it.
    const auto fill = [&](Segment& next, const Segment* previous) {
        next.carried = previous != nullptr ? previous->carried + previous->read - previous->open : 0;
        if (next.carried > 0) std::memcpy(next.bytes.data(), previous->bytes.data() + previous->open, next.carried);
        in.read(reinterpret_cast<char*>(next.bytes.data() + next.carried),
                static_cast<std::streamsize>(next.bytes.size() - next.carried));
        next.read = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return false;
        next.atEnd = !in;
        const std::size_t filled = next.carried + next.read;
        next.chunks.clear();
        std::size_t chunkStart = 0;
        for (std::size_t at = next.carried; at < filled;) {
            bool chunkEnds = false;
            at += chunker.Scan(next.bytes.data() + at, filled - at, chunkEnds);
            if (chunkEnds) {
                next.chunks.push_back({chunkStart, at - chunkStart});
                chunkStart = at;
            }
        }
        if (next.atEnd && chunkStart < filled) {
            next.chunks.push_back({chunkStart, filled - chunkStart});
            chunkStart = filled;
        }
        next.open = chunkStart;
        return true;
    };

    // This thread reads and cuts the next segment while the pool hashes the chunks of the one
    // before, so the reading and the gear hash cost no time of their own. Every segment hands out
    // one task per thread of the pool; whatever no thread takes this thread does after its reading.
    std::optional<ThreadPool> ownPool;
    if (pool == nullptr) pool = &ownPool.emplace(ChunkHashers() + (hashWholeFile ? 1 : 0));
    TaskGroup helpersOfSegment(*pool);
    const std::size_t helpers = pool->MaxThreads();
    const std::size_t workers = helpers + 1;
    // The whole file's digest has a thread of its own when there is one to spare.
    const bool wholeApart = hashWholeFile && helpers >= 2;
    const std::size_t chunkWorkers = helpers - (wholeApart ? 1 : 0);

    const std::size_t segmentBytes = std::max<std::size_t>(kSegmentBytes, 2 * parameters.maxSize);
    Segment segments[2];
    segments[0].bytes.resize(segmentBytes);
    segments[1].bytes.resize(segmentBytes);
    Segment* current = &segments[0];
    Segment* next = &segments[1];
    if (!fill(*current, nullptr)) {
        error = "cannot be read to its end";
        return false;
    }
    std::vector<Sha256> chunkHashes(chunkWorkers);
    Sha256 fileHash;
    bool hashFailed = false;
    while (true) {
        if (stopped && stopped()) {
            error = "stopped";
            return false;
        }
        const std::size_t first = built.chunks.size();
        for (const Span& chunk : current->chunks) {
            built.chunks.push_back({static_cast<std::uint32_t>(chunk.length), {}});
        }
        const bool more = !current->atEnd;
        bool filled = true;
        std::vector<char> failed(workers, 0);
        const auto hashChunks = [&](std::size_t slot, std::size_t worker) {
            try {
                Sha256& hash = chunkHashes[slot];
                for (std::size_t i = slot; i < current->chunks.size(); i += chunkWorkers) {
                    const Span& chunk = current->chunks[i];
                    hash.Reset();
                    hash.Update(current->bytes.data() + chunk.start, chunk.length);
                    if (!hash.Finish(built.chunks[first + i].sha256)) failed[worker] = 1;
                }
            } catch (...) {
                failed[worker] = 1;
            }
        };
        const auto hashWhole = [&] { fileHash.Update(current->bytes.data() + current->carried, current->read); };
        const auto task = [&](std::size_t worker) {
            if (worker == 0) {
                if (more) {
                    try {
                        filled = fill(*next, current);
                    } catch (...) {
                        filled = false;
                    }
                }
                return;
            }
            if (wholeApart && worker == workers - 1) {
                hashWhole();
                return;
            }
            hashChunks(worker - 1, worker);
            if (hashWholeFile && !wholeApart && worker == 1) hashWhole();
        };
        for (std::size_t worker = 1; worker < workers; ++worker) {
            helpersOfSegment.Run([&task, worker] { task(worker); });
        }
        task(0);
        helpersOfSegment.Wait();
        for (const char workerFailed : failed) hashFailed = hashFailed || workerFailed != 0;
        built.fileSize += current->read;
        if (!more) break;
        if (!filled) {
            error = "cannot be read to its end";
            return false;
        }
        std::swap(current, next);
    }
    if (hashFailed || (hashWholeFile && !fileHash.Finish(built.fileSha256))) {
        error = "the SHA-256 service failed";
        return false;
    }
    index = std::move(built);
    return true;
}

}  // namespace quorvel
