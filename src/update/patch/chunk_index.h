// The chunk index of a file: its content-defined chunks (content_chunker.h), each with its length
// and SHA-256, under a header naming the format version, the chunking parameters and the whole
// file's size and SHA-256. The operator's tool publishes one beside a big file; the launcher reads
// it to fetch only the chunks its old copy lacks. Text, one record a line:
//
//     quorvel-chunks 1
//     gear 16384 65536 262144
//     file <size> <sha256>
//     <length> <sha256>        one line per chunk, in file order
//
// Every line ends with LF; numbers are decimal without sign or leading zero; digests are 64
// lower-case hexadecimal characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/patch/content_chunker.h"
#include "util/sha256.h"

namespace quorvel {

class ThreadPool;

inline constexpr std::string_view kChunkIndexMagic = "quorvel-chunks";
inline constexpr std::uint32_t kChunkIndexVersion = 1;
// Published beside the file it describes, under the file's name plus this suffix.
inline constexpr std::string_view kChunkIndexSuffix = ".quorvel-chunks";
// No index is read beyond this: at the default sizes it describes more than 10 GiB.
inline constexpr std::size_t kMaxChunkIndexBytes = 16 * 1024 * 1024;

// The chunk sizes a version 1 index may name: the tool writes kDefaultChunkParameters (16, 64 and
// 256 KiB); a reader takes each size from 16 times smaller to 4 times larger than that, with minimum
// < average < maximum, and refuses the rest, so an index cannot make a player's copy chunk into
// millions of tiny pieces.
inline constexpr ChunkParameters kSmallestIndexChunks{1024, 4096, 16384};
inline constexpr ChunkParameters kLargestIndexChunks{64 * 1024, 256 * 1024, 1024 * 1024};
bool AreIndexChunkParameters(const ChunkParameters& parameters);

struct ChunkRecord {
    std::uint32_t length = 0;
    std::string sha256;

    friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

struct ChunkIndex {
    ChunkParameters parameters = kDefaultChunkParameters;
    std::uint64_t fileSize = 0;
    std::string fileSha256;
    std::vector<ChunkRecord> chunks;

    friend bool operator==(const ChunkIndex&, const ChunkIndex&) = default;
};

enum class ChunkIndexStatus {
    Ok,
    TooLarge,            // more than kMaxChunkIndexBytes
    NotAnIndex,          // no "quorvel-chunks N" first line
    UnsupportedVersion,  // a later format this code does not read
    BadParameters,       // the gear line is malformed or its sizes out of bounds
    BadFileLine,
    BadChunkLine,
    ChunkOutOfBounds,    // a chunk longer than the maximum, or shorter than the minimum and not last
    SizesDoNotAddUp,     // the chunk lengths do not sum to the file size
};

// Reads an index strictly: anything malformed, inconsistent or oversized is refused. On success
// `index` is replaced; on failure it is untouched and `badLine` names the first bad line (1-based;
// 0 when the fault is the whole text, as TooLarge or a missing final line end).
ChunkIndexStatus ParseChunkIndex(std::string_view text, ChunkIndex& index, std::uint64_t& badLine);

// The field rules of the index, shared with the manifest line that names one and the range
// answers of a patch: decimal digits without sign or leading zero (up to 2^64 - 1), and a digest
// of 64 lower-case hexadecimal characters.
std::optional<std::uint64_t> ParseChunkIndexNumber(std::string_view text);
bool IsChunkIndexDigest(std::string_view text);

// A readable English sentence for a parse result, for the operator's tool and the logs.
std::string DescribeChunkIndexStatus(ChunkIndexStatus status, std::uint64_t badLine);

// The index's text, as ParseChunkIndex reads it back.
std::string FormatChunkIndex(const ChunkIndex& index);

// Whether an index build also hashes the whole file. A player's own copy needs only its chunks:
// its digest is the check phase's business, and skipping it halves the hashing.
enum class WholeFileDigest { Compute, Skip };

// Builds the index of a stream of bytes handed over in pieces: chunks, their digests and the whole
// digest in one pass.
class ChunkIndexBuilder {
public:
    explicit ChunkIndexBuilder(const ChunkParameters& parameters,
                               WholeFileDigest wholeFileDigest = WholeFileDigest::Compute);

    void Update(const void* data, std::size_t size);
    // False when the hashing service failed or the parameters are not valid
    // (AreValidChunkParameters); the builder then needs no further calls.
    bool Finish(ChunkIndex& index);

private:
    ChunkIndex index_;
    ContentChunker chunker_;
    Sha256 chunkHash_;
    Sha256 fileHash_;
    std::uint32_t chunkLength_ = 0;
    bool hashWholeFile_;
    bool failed_ = false;
};

// The index of a whole file, read once; false with `error` (English) when it cannot be read or
// hashed or `parameters` are not valid. With WholeFileDigest::Skip the index's fileSha256 is empty.
// `stopped`, when given, is asked before each piece read (1 MiB at the default chunk sizes); once it
// says so the build ends, false.
// The hashing runs on the threads of `pool`, or without one on a few threads of the build's own.
bool BuildChunkIndexOfFile(const std::filesystem::path& file, const ChunkParameters& parameters, ChunkIndex& index,
                           std::string& error, WholeFileDigest wholeFileDigest = WholeFileDigest::Compute,
                           const std::function<bool()>& stopped = {}, ThreadPool* pool = nullptr);

}  // namespace quorvel
