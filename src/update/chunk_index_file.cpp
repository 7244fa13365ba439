// The index of a file on disk. Hashing is nearly all the work, and chunks hash independently: each
// segment of the file is cut on this thread, then its chunks are hashed on up to four threads (and
// the whole file's digest on one more), so a player's copy is chunked in a fraction of the time one
// thread takes to hash it.
#include "update/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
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

// Runs `work` on a thread of its own, or here when no thread can be started.
class Helper {
public:
    template <typename Work>
    explicit Helper(Work work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::exception&) {
            work();
        }
    }
    ~Helper() {
        if (thread_.joinable()) thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    std::thread thread_;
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
    Sha256 chunkHashes[kMaxChunkHashers];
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
        bool failed[kMaxChunkHashers] = {};
        const auto hashChunks = [&](std::size_t worker) {
            try {
                for (std::size_t i = worker; i < chunks.size(); i += hashers) {
                    Sha256& hash = chunkHashes[worker];
                    hash.Reset();
                    hash.Update(segment.data() + chunks[i].start, chunks[i].length);
                    if (!hash.Finish(built.chunks[first + i].sha256)) failed[worker] = true;
                }
            } catch (...) {
                failed[worker] = true;
            }
        };
        {
            std::vector<std::unique_ptr<Helper>> helpers;
            if (hashWholeFile) {
                helpers.push_back(std::make_unique<Helper>([&] { fileHash.Update(segment.data() + carried, read); }));
            }
            for (std::size_t worker = 1; worker < hashers; ++worker) {
                helpers.push_back(std::make_unique<Helper>([&hashChunks, worker] { hashChunks(worker); }));
            }
            hashChunks(0);
        }
        for (std::size_t worker = 0; worker < hashers; ++worker) hashFailed = hashFailed || failed[worker];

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
