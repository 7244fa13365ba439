// Standard base64 with padding, as the signatures and keys of the update site are published.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Decoding ignores white space around the text (a file's final line break) but nothing inside it,
// and refuses any other character, wrong padding or stray bits.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

}  // namespace quorvel
