// Content-defined chunk boundaries: a gear rolling hash over the last 32 bytes decides where a
// chunk ends, so an insertion or deletion moves only the boundaries next to it and the chunks after
// it are found again unchanged. No platform calls: the launcher and the operator's tool (also on
// Linux) must cut the same bytes alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

struct ChunkParameters {
    std::uint32_t minSize = 0;
    std::uint32_t averageSize = 0;
    std::uint32_t maxSize = 0;

    friend bool operator==(const ChunkParameters&, const ChunkParameters&) = default;
};

inline constexpr ChunkParameters kDefaultChunkParameters{16 * 1024, 64 * 1024, 256 * 1024};

// Bounds that keep an index small and a chunk's cost predictable: kMinChunkSizeLimit <= min <
// average < max <= kMaxChunkSizeLimit.
inline constexpr std::uint32_t kMinChunkSizeLimit = 256;
inline constexpr std::uint32_t kMaxChunkSizeLimit = 8 * 1024 * 1024;
bool AreValidChunkParameters(const ChunkParameters& parameters);

// Finds chunk ends in a stream of bytes handed over in pieces of any size. Every chunk is at least
// minSize bytes (the last one of a stream may be shorter) and at most maxSize.
class ContentChunker {
public:
    // `parameters` must be valid (AreValidChunkParameters); ChunkIndexBuilder refuses others.
    explicit ContentChunker(const ChunkParameters& parameters);

    // Scans `data` from its start. When the current chunk ends inside it, returns the number of
    // bytes up to and including the chunk's last byte and sets `chunkEnds`; otherwise returns
    // `size` (all bytes belong to the current chunk) and clears `chunkEnds`. A new chunk starts
    // after an end; call again with the rest.
    std::size_t Scan(const std::uint8_t* data, std::size_t size, bool& chunkEnds);

    // Bytes of the current, unfinished chunk so far.
    std::uint32_t PendingLength() const { return length_; }

    // Forgets the current chunk, as at the start of a new stream.
    void Reset();

private:
    ChunkParameters parameters_;
    std::uint32_t threshold_;  // a hash below it ends the chunk
    std::uint32_t length_ = 0;
    std::uint32_t hash_ = 0;
};

}  // namespace quorvel
