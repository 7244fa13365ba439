// A patch starts by chunking the player's copy of a big file. That must cost no more than the check
// phase's hashing of the same file, which found it changed: both read it once and hash every byte
// with CNG, chunking adds only the rolling hash. Times the two with the launcher's own routines, each
// after the other has warmed the file cache.
// Usage: bench_chunk_local FILE
#include <cstdint>
#include <string>

#include "bench_support.h"
#include "update/patch/chunk_index.h"
#include "util/sha256.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel;
    using namespace quorvel::bench;
    if (argc != 2) Fail("usage: bench_chunk_local FILE");
    const std::filesystem::path file = argv[1];

    // One pass of each first, not counted: the file comes from the cache for both.
    std::string digest;
    if (!Sha256File(file, digest)) Fail("cannot hash the file");
    const double hashStart = NowSeconds();
    if (!Sha256File(file, digest)) Fail("cannot hash the file");
    const double hashSeconds = NowSeconds() - hashStart;

    ChunkIndex index;
    std::string error;
    const double chunkStart = NowSeconds();
    if (!BuildChunkIndexOfFile(file, kDefaultChunkParameters, index, error, WholeFileDigest::Skip)) {
        Fail("cannot chunk the file: " + error);
    }
    const double chunkSeconds = NowSeconds() - chunkStart;

    Report("bytes", index.fileSize);
    Report("chunks", static_cast<std::uint64_t>(index.chunks.size()));
    Report("index_bytes", static_cast<std::uint64_t>(FormatChunkIndex(index).size()));
    Report("hash_seconds", hashSeconds);
    Report("chunk_seconds", chunkSeconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return 0;
}
