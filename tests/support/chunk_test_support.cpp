#include "support/chunk_test_support.h"

#include <gtest/gtest.h>

#include <random>

#include "util/sha256.h"

namespace quorvel::test {

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string Digest(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    std::string digest;
    EXPECT_TRUE(hash.Finish(digest));
    return digest;
}

ChunkIndex IndexOf(std::string_view bytes, const ChunkParameters& parameters) {
    ChunkIndexBuilder builder(parameters);
    builder.Update(bytes.data(), bytes.size());
    ChunkIndex index;
    EXPECT_TRUE(builder.Finish(index));
    return index;
}

ChunkIndex IndexOfZeros(std::uint64_t size, const ChunkParameters& parameters, const std::string& fileSha256) {
    const std::uint32_t max = parameters.maxSize;
    const ChunkIndex sample = IndexOf(std::string(2 * std::size_t{max} + 100, '\0'), parameters);
    EXPECT_EQ(sample.chunks.size(), 3u) << "zeros end a chunk before the maximum";
    ChunkIndex index;
    index.parameters = parameters;
    index.fileSize = size;
    index.fileSha256 = fileSha256;
    if (sample.chunks.size() != 3) return index;
    index.chunks.assign(static_cast<std::size_t>(size / max), sample.chunks[0]);
    if (const auto rest = static_cast<std::uint32_t>(size % max); rest > 0) {
        index.chunks.push_back({rest, Digest(std::string(rest, '\0'))});
    }
    return index;
}

}  // namespace quorvel::test
