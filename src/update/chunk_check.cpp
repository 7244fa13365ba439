/*
 * Checks big files against the chunk digests of their fetched index, so that the whole hash is
 * left with fewer files. CheckBigFilesByChunks walks the manifest's entries one by one and passes
 * each file that qualifies to MatchChunkDigests. That cuts the index into segments and hashes them
 * side by side on the pool, the tasks sharing one atomic verdict. A match or a difference settles
 * the entry in `known`; trouble with the index or the file leaves it Unknown, and only cancelling
 * ends the walk early.
 */
#include "update/chunk_check.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <system_error>

#include "update/manifest/url_path.h"
#include "update/memory_transfers.h"
#include "update/patch/chunk_index_line.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBytes = 1u << 20;

// Chunks [first, end) of the index, starting `offset` bytes into the file.
struct Segment {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::size_t first = 0;
    std::size_t end = 0;
};

// Packs whole chunks in order into segments of at least `segmentBytes`; the last may be smaller.
// With chunks of 4, 5, 3 and 6 bytes and segmentBytes 10, the first segment closes at 12 bytes
// with chunks [0, 3), and the second starts at offset 12 with chunk [3, 4). An index without
// chunks gives no segments.
std::vector<Segment> SegmentsOf(const ChunkIndex& index, std::uint64_t segmentBytes) {
    std::vector<Segment> segments;
    Segment current;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        current.bytes += index.chunks[i].length;
        current.end = i + 1;
        if (current.bytes >= segmentBytes || current.end == index.chunks.size()) {
            segments.push_back(current);
            current = Segment{current.offset + current.bytes, 0, current.end, current.end};
        }
    }
    return segments;
}

UniqueFile OpenForReading(const fs::path& file) {
    return UniqueFile(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// The first verdict other than Matches sticks, and ends the other segments at their next read.
void Settle(std::atomic<ChunkMatch>& result, ChunkMatch verdict) {
    ChunkMatch expected = ChunkMatch::Matches;
    result.compare_exchange_strong(expected, verdict);
}

// Needs a segment of at least one chunk, as SegmentsOf makes them, because the first chunk's
// length is read before the loop. It reports only trouble: a segment that runs to its end leaves
// `result` as it was.
void MatchSegment(const fs::path& file, const ChunkIndex& index, const Segment& segment, const StopSignal& stop,
                  std::atomic<ChunkMatch>& result) {
    if (result.load() != ChunkMatch::Matches) return;
    // The read position belongs to the handle, so segments sharing one would move each other's
    // place in the file.
    const UniqueFile handle = OpenForReading(file);
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(segment.offset);
    if (!handle || !SetFilePointerEx(handle.get(), offset, nullptr, FILE_BEGIN)) {
        return Settle(result, ChunkMatch::Unreadable);
    }
    const auto buffer = std::make_unique<char[]>(kReadBytes);
    Sha256 hash;
    std::string digest;
    std::size_t chunk = segment.first;
    std::uint32_t chunkLeft = index.chunks[chunk].length;
    std::uint64_t left = segment.bytes;
    while (left > 0) {
        if (stop.IsSet()) return Settle(result, ChunkMatch::Stopped);
        if (result.load() != ChunkMatch::Matches) return;
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(left, kReadBytes));
        DWORD got = 0;
        // `wanted` never exceeds what the segment still has, so a short read means the file ends
        // before the index says it does.
        if (!ReadFile(handle.get(), buffer.get(), wanted, &got, nullptr) || got != wanted) {
            return Settle(result, ChunkMatch::Unreadable);
        }
        left -= got;
        for (DWORD at = 0; at < got;) {
            // Chunks and reads end at different places, so the hash carries over from one read to
            // the next. A chunk of 1.5 MiB at the segment's start takes the whole first read,
            // keeps 0.5 MiB in `chunkLeft`, and is finished from the second.
            const DWORD take = std::min<DWORD>(chunkLeft, got - at);
            hash.Update(buffer.get() + at, take);
            at += take;
            chunkLeft -= take;
            if (chunkLeft > 0) continue;
            if (!hash.Finish(digest)) return Settle(result, ChunkMatch::Unreadable);
            if (digest != index.chunks[chunk].sha256) return Settle(result, ChunkMatch::Differs);
            hash.Reset();
            // After the segment's last chunk `chunk` equals `segment.end`, which can be one past
            // the index's last chunk, so no length is read there.
            if (++chunk < segment.end) chunkLeft = index.chunks[chunk].length;
        }
    }
}

const char* MatchName(ChunkMatch match) {
    switch (match) {
        case ChunkMatch::Matches: return "current";
        case ChunkMatch::Differs: return "outdated";
        case ChunkMatch::Unreadable: return "unreadable, hashed whole";
        case ChunkMatch::Stopped: return "stopped";
    }
    return "";
}

}  // namespace

ChunkMatch MatchChunkDigests(ThreadPool& pool, const fs::path& file, const ChunkIndex& index, const StopSignal& stop,
                             std::uint64_t segmentBytes) {
    // A chunk of no bytes has no place in the walk; such an index is left to the whole hash.
    if (std::any_of(index.chunks.begin(), index.chunks.end(), [](const ChunkRecord& c) { return c.length == 0; })) {
        return ChunkMatch::Unreadable;
    }
    {
        const UniqueFile handle = OpenForReading(file);
        LARGE_INTEGER size;
        if (!handle || !GetFileSizeEx(handle.get(), &size)) return ChunkMatch::Unreadable;
        // A wrong size settles the matter before any hashing.
        if (static_cast<std::uint64_t>(size.QuadPart) != index.fileSize) return ChunkMatch::Differs;
    }
    const std::vector<Segment> segments = SegmentsOf(index, std::max<std::uint64_t>(segmentBytes, 1));
    std::atomic<ChunkMatch> result{ChunkMatch::Matches};
    {
        // The tasks hold references to `segments` and `result`, so both must stay alive until Wait
        // returns.
        TaskGroup tasks(pool);
        for (const Segment& segment : segments) {
            tasks.Run([&, &segment = segment] { MatchSegment(file, index, segment, stop, result); });
        }
        tasks.Wait();
    }
    // A stop outranks any verdict: segments that returned early may have left bytes unread, so
    // Matches would prove nothing.
    if (stop.IsSet()) return ChunkMatch::Stopped;
    return result.load();
}

bool CheckBigFilesByChunks(ThreadPool& pool, HttpSession& session, const fs::path& clientDirectory,
                           const std::wstring& host, const ChunkIndexReferences& references,
                           const ManifestEntries& entries, std::uint64_t minBytes,
                           VerifiedStates* verified, const StopSignal& cancel, const RunLog& log,
                           std::vector<KnownVerdict>& known, FetchedChunkIndexes& fetched,
                           const std::function<void()>& onFirst) {
    known.assign(entries.size(), KnownVerdict::Unknown);
    bool first = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancel.IsSet()) return false;
        const ManifestEntry& entry = entries[i];
        // `i` is also the index `verified` knows the entry by, so `entries` must be the list that
        // was given to its List.
        if (entry.size < minBytes || (verified != nullptr && verified->Unchanged(i))) continue;
        const auto found = references.find(entry.path);
        if (found == references.end()) continue;
        const fs::path local = clientDirectory / entry.path;
        std::error_code failed;
        // A file of another size is outdated by its size alone: the check reads nothing of it.
        if (fs::file_size(local, failed) != entry.size || failed) continue;
        // Called only once a file has passed every filter above, so a run with no such file never
        // calls it.
        if (first && onFirst) onFirst();
        first = false;
        std::string verdict;
        // Whatever goes wrong here, the file is hashed whole.
        try {
            ErrorCode code;
            std::optional<ChunkIndex> index =
                FetchChunkIndex(session, ChunkIndexUrl(host, entry.path), found->second, cancel, code);
            // Looked at before the missing index, so that a cancelled fetch is not logged as an
            // index that could not be had.
            if (cancel.IsSet()) return false;
            if (!index) {
                verdict = "index not had, hashed whole";
            } else if (index->fileSize != entry.size || index->fileSha256 != entry.sha256.Hex()) {
                verdict = "index of another file, hashed whole";
            } else {
                const ChunkMatch match = MatchChunkDigests(pool, local, *index, cancel);
                if (match == ChunkMatch::Stopped) return false;
                if (match == ChunkMatch::Matches) {
                    known[i] = KnownVerdict::Current;
                    if (verified != nullptr) verified->Verified(i);
                } else if (match == ChunkMatch::Differs) {
                    known[i] = KnownVerdict::Outdated;
                    // The patch of this file needs the same index: it need not be asked for again.
                    fetched.insert_or_assign(std::wstring(entry.path), std::move(*index));
                }
                verdict = MatchName(match);
            }
        } catch (...) {
            if (cancel.IsSet()) return false;
            // The throw may have come after a verdict was stored, for instance while keeping the
            // index, so the entry goes back to Unknown.
            known[i] = KnownVerdict::Unknown;
            verdict = "failed, hashed whole";
        }
        log.Note([&] { return "check by chunk digests of " + LogText(entry.path) + ": " + verdict; });
    }
    return !cancel.IsSet();
}

}  // namespace quorvel
