// Small text rules shared by several folders, the same on every platform.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// `bytes` without leading and trailing spaces, tabs, CRs and LFs.
std::string TrimSpaces(std::string_view bytes);

// One UTF-16 unit at a time with the runtime's towlower.
std::wstring ToLowerWide(std::wstring_view text);

}  // namespace quorvel
