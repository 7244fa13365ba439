// Turning manifest paths into URLs on the update site.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// '\' becomes '/', the UTF-8 bytes outside A-Z a-z 0-9 - . / _ ~ become %XX (upper-case hex).
// Text that is not valid UTF-16 gives an empty result.
std::wstring EncodeUrlPath(std::wstring_view relativePath);

// base + "/" + relative without its leading separators; the bare relative path when base is empty.
// A base that already ends with '/' gets no second one.
std::wstring JoinUrl(std::wstring_view base, std::wstring_view relative);

}  // namespace quorvel
