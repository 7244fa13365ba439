// Fixtures shared by the chunking and patching tests: seeded random content, its digest, and its
// chunk index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/patch/chunk_index.h"

namespace quorvel::test {

// Small chunks, so a file of a few hundred KiB has dozens of them.
constexpr ChunkParameters kSmallChunks{1024, 4096, 16384};

// `size` bytes from a std::mt19937_64 seeded with `seed`.
std::string RandomBytes(std::size_t size, std::uint64_t seed);

// The digest through the launcher's own hasher.
std::string Digest(std::string_view bytes);

// The chunk index of `bytes`, built in one piece.
ChunkIndex IndexOf(std::string_view bytes, const ChunkParameters& parameters = kSmallChunks);

}  // namespace quorvel::test
