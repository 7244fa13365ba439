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

// The chunk index of `size` zero bytes, made without hashing them all: zeros never end a chunk
// before the maximum (checked here against the chunker on a few chunks' worth), so every chunk but
// the last is one and the same. The whole file's digest is `fileSha256`, given rather than
// computed: for runs that are cancelled before any file is verified whole.
ChunkIndex IndexOfZeros(std::uint64_t size, const ChunkParameters& parameters, const std::string& fileSha256);

}  // namespace quorvel::test
