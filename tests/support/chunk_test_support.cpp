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

}  // namespace quorvel::test
