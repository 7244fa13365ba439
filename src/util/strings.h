// Small text rules shared by several folders, the same on every platform (the operator's tool
// compiles this file for Linux too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// `bytes` without leading and trailing spaces, tabs, CRs and LFs.
std::string TrimSpaces(std::string_view bytes);

// One UTF-16 unit at a time with the runtime's towlower.
std::wstring ToLowerWide(std::wstring_view text);

// A decimal number written with the digits 0 to 9 only: no sign, no blank, nothing after them.
// Empty text and values above 2^64 - 1 give none; leading zeros are digits like any other.
std::optional<std::uint64_t> ParseDecimal(std::string_view digits);
std::optional<std::uint64_t> ParseDecimal(std::wstring_view digits);

// The letters A to Z in lower case; every other unit as it is.
wchar_t AsciiLower(wchar_t c);

// Equal when the texts differ at most in the case of the letters A to Z. For names and tokens
// the formats define in ASCII (schemes, units, device names); file names go by the system's rule.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);
bool StartsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view prefix);

}  // namespace quorvel
