// The record of the last manifest version signed with a key, kept in a small text file beside the
// private key, so `sign` knows which version it published without being told:
//
//   # quorvel-manifest: the last manifest version signed with the key in this folder.
//   format: 1
//   last-version: 42
//
// Lines starting with '#' are comments. A record of another format is refused, never guessed at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::tool {

inline constexpr const char* kSignedVersionFileName = "manifest-signed-version.txt";

// Versions above this are refused without --force-version: beyond it a version no longer fits a
// double exactly (scripts and spreadsheets that handle it would change it), and one typo there
// blocks every later publish.
inline constexpr std::uint64_t kHighestPlainVersion = 1ULL << 53;
// A step above the last signed version larger than this is refused without --force-version.
inline constexpr std::uint64_t kLargestPlainStep = 1000000;

// The record for the key in `keyFile`: the file of that name in the key's folder.
std::filesystem::path SignedVersionFileFor(const std::filesystem::path& keyFile);

std::string FormatSignedVersionRecord(std::uint64_t lastVersion);
std::optional<std::uint64_t> ParseSignedVersionRecord(const std::string& text);

enum class RecordRead { Found, Missing, Unreadable };

RecordRead ReadSignedVersion(const std::filesystem::path& recordFile, std::uint64_t& lastVersion);

}  // namespace quorvel::tool
