/*
 * Checks that a SHA-256 digest held as 32 bytes and its 64-character hex text convert into each
 * other without loss. Hex and FromHex are run against text built independently with snprintf, then
 * against malformed input, and last against what Sha256 itself delivers through its byte and hex
 * forms of Finish.
 */
#include "util/sha256_digest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "util/sha256.h"

namespace quorvel {
namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Every byte value in every position class: a nibble read or written the wrong way round shows.
TEST(Sha256Digest, EveryByteValueRoundTripsThroughItsHex) {
    // Eight digests of 32 consecutive values cover 0 to 255. The last starts at 224 and ends at
    // 255, so "%02x" gives exactly two characters and pair needs room only for them and the
    // terminator.
    for (unsigned first = 0; first < 256; first += 32) {
        Sha256Digest digest;
        std::string expected;
        for (unsigned i = 0; i < 32; ++i) {
            digest.bytes[i] = static_cast<std::uint8_t>(first + i);
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", first + i);
            expected += pair;
        }
        EXPECT_EQ(digest.Hex(), expected);
        const std::optional<Sha256Digest> read = Sha256Digest::FromHex(expected);
        // Must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(read) << expected;
        EXPECT_EQ(*read, digest) << expected;
    }
}

TEST(Sha256Digest, ReadsEitherCaseAsOneDigest) {
    std::string upper = kAbc;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = kAbc;
    // Upper-cases the even positions, the high nibble of each byte, so a pair such as "ba" is read
    // as "Ba".
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
    for (const std::string& text : {kAbc, upper, mixed}) {
        const std::optional<Sha256Digest> read = Sha256Digest::FromHex(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->Hex(), kAbc) << text;
    }
    EXPECT_EQ(Sha256Digest::FromHex(kAbc)->bytes[0], 0xBA);
    EXPECT_EQ(Sha256Digest::FromHex(kAbc)->bytes[31], 0xAD);
}

// kAbc with the character at `at` replaced by `with`.
std::string AbcWith(std::size_t at, char with) {
    std::string text = kAbc;
    text[at] = with;
    return text;
}

TEST(Sha256Digest, RefusesAnythingButSixtyFourHexCharacters) {
    // First lengths 0, 63 and 65, then texts of the right length with one bad character, in either
    // nibble of a byte and at both ends and the middle. 'g' and 'G' are the first letters past the
    // hex range.
    const std::string refused[] = {
        std::string(), kAbc.substr(1), kAbc + "0", AbcWith(0, ' '), AbcWith(63, '\n'), AbcWith(0, 'g'),
        AbcWith(63, 'G'), AbcWith(1, 'x'), AbcWith(0, '-'), AbcWith(32, '\0'),
    };
    for (const std::string& text : refused) EXPECT_FALSE(Sha256Digest::FromHex(text)) << testing::PrintToString(text);
}

// The bytes a hash gives and the hex it gives are one digest.
TEST(Sha256Digest, IsWhatTheHashFinishesWith) {
    for (const std::string& content : {std::string(), std::string("abc"), std::string(100000, 'x')}) {
        // One hash for each form of Finish, both fed the same content. The 100000 bytes span many
        // 64-byte blocks and end in a partial one.
        Sha256 bytesHash;
        Sha256 hexHash;
        bytesHash.Update(content.data(), content.size());
        hexHash.Update(content.data(), content.size());
        Sha256Digest digest;
        std::string hex;
        ASSERT_TRUE(bytesHash.Finish(digest));
        ASSERT_TRUE(hexHash.Finish(hex));
        EXPECT_EQ(digest.Hex(), hex);
        EXPECT_EQ(Sha256Digest::FromHex(hex), digest);
    }
}

}  // namespace
}  // namespace quorvel
