// A SHA-256 digest as its 32 bytes. Lists and records hold digests this way; the 64 hexadecimal
// characters of manifests, chunk indexes and messages are made or read only where text comes in
// or goes out. Text rules only: the operator's tool compiles this file for Linux too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct Sha256Digest {
    std::array<std::uint8_t, 32> bytes{};

    // 64 lower-case hexadecimal characters.
    std::string Hex() const;
    // Exactly 64 hexadecimal characters, in either case; nothing for any other text.
    static std::optional<Sha256Digest> FromHex(std::string_view hex);

    friend bool operator==(const Sha256Digest&, const Sha256Digest&) = default;
};

}  // namespace quorvel
