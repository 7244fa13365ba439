#include "update/patch/content_chunker.h"

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

// The gear table: one pseudo-random 32-bit value per byte value, the high half of splitmix64 started
// at a fixed seed. It is part of the index format: changing it changes every boundary.
constexpr std::array<std::uint32_t, 256> MakeGearTable() {
    std::array<std::uint32_t, 256> table{};
    std::uint64_t state = 0x51c0e7a2d4b98f63ull;
    for (std::uint32_t& value : table) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        value = static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kGear = MakeGearTable();

// The hash shifts left once a byte, so after 32 bytes a byte's value has left it entirely: it
// depends on the last 32 bytes only, and hashing may start that many bytes before the first
// position where a chunk may end. 32 bits keep the loop to single instructions on the launcher's
// 32-bit build, where it runs beside the hashing of every chunk.
constexpr std::uint32_t kWindow = 32;

}  // namespace

bool AreValidChunkParameters(const ChunkParameters& p) {
    return p.minSize >= kMinChunkSizeLimit && p.minSize < p.averageSize && p.averageSize < p.maxSize &&
           p.maxSize <= kMaxChunkSizeLimit;
}

ContentChunker::ContentChunker(const ChunkParameters& parameters)
    : parameters_(parameters),
      // A chunk may end at any position from minSize on with probability 1 / (average - minimum),
      // so chunks average close to the average size (the maximum cuts off the long tail). One rule
      // for every position keeps the cut points a property of the content alone: after an edit
      // the next isolated match is a cut in both versions and the chunks line up again.
      threshold_(AreValidChunkParameters(parameters) ? ~std::uint32_t{0} / (parameters.averageSize - parameters.minSize)
                                                      : 0) {}

void ContentChunker::Reset() {
    length_ = 0;
    hash_ = 0;
}

std::size_t ContentChunker::Scan(const std::uint8_t* data, std::size_t size, bool& chunkEnds) {
    chunkEnds = false;
    std::size_t i = 0;
    // No chunk ends before minSize: skip what cannot reach the hash at minSize.
    const std::uint32_t hashFrom = parameters_.minSize - kWindow;
    if (length_ < hashFrom) {
        const std::size_t skip = std::min<std::size_t>(size, hashFrom - length_);
        length_ += static_cast<std::uint32_t>(skip);
        i = skip;
    }
    std::uint32_t hash = hash_;
    // The bytes before the first one that may end the chunk only fill the hash.
    for (; i < size && length_ + 1 < parameters_.minSize; ++i, ++length_) hash = (hash << 1) + kGear[data[i]];

    // Each byte from here may end the chunk; the one that reaches maxSize does.
    const std::size_t start = i;
    const std::size_t end = i + std::min<std::size_t>(size - i, parameters_.maxSize - length_);
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        // Below the threshold means the high bits are zero, and those depend on the most bytes.
        if (hash < threshold_) break;
    }
    if (i < end || (end > start && length_ + (end - start) == parameters_.maxSize)) {
        chunkEnds = true;
        Reset();
        return i < end ? i + 1 : end;
    }
    length_ += static_cast<std::uint32_t>(end - start);
    hash_ = hash;
    return size;
}

}  // namespace quorvel
