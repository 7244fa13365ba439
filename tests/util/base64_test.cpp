#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace quorvel {
namespace {

TEST(Base64, DecodesOnlyCanonicalTextAndEncodesWithPadding) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"  TWFu\r\n", std::string("Man")},  // a file's final line break
        {"TW Fu", std::nullopt},
        {"TWF", std::nullopt},
        {"TQ=", std::nullopt},
        {"T===", std::nullopt},
        {"TW=u", std::nullopt},
        {"TR==", std::nullopt},  // stray bits in the last character
        {"TWE-", std::nullopt},  // the URL alphabet is not accepted
        {"TWFu====", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(DecodeBase64(text), bytes) << text;

    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << "length " << length;
        bytes.push_back(static_cast<char>(length * 37 + 11));
    }
    EXPECT_EQ(EncodeBase64("Man"), "TWFu");
    EXPECT_EQ(EncodeBase64("M"), "TQ==");
}

}  // namespace
}  // namespace quorvel
