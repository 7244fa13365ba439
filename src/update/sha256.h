// SHA-256 digest of a file's contents through the Windows CNG hashing service, as the 64 lower-case
// hexadecimal characters the update manifest uses.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// True and `digest` replaced on success; false and `digest` untouched when the file cannot be
// opened or read to its end, or the hashing service fails. Memory use is bounded (1 MiB buffer).
bool Sha256File(const std::filesystem::path& file, std::string& digest);

}  // namespace quorvel
