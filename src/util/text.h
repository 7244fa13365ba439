// Conversion between the UTF-8 bytes of downloaded files and the UTF-16 text used everywhere else.
// Invalid input gives an empty result; nothing is replaced or stripped.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

std::wstring Utf8ToWide(std::string_view bytes);
std::string WideToUtf8(std::wstring_view text);

}  // namespace quorvel
