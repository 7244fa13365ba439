#include "util/strings.h"

#include <charconv>
#include <cwctype>
#include <system_error>

namespace quorvel {

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

template <typename Char>
bool IsDecimalDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

template <typename Char>
Char Lower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool EqualAsciiFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string TrimSpaces(std::string_view bytes) {
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end && IsTrimmed(bytes[begin])) ++begin;
    while (end > begin && IsTrimmed(bytes[end - 1])) --end;
    return std::string(bytes.substr(begin, end - begin));
}

std::wstring ToLowerWide(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return lower;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view digits) {
    // from_chars alone would take a leading '-' for some types and stop at the first non-digit.
    if (digits.empty() || !IsDecimalDigit(digits.front())) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const std::from_chars_result result = std::from_chars(digits.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ParseDecimal(std::wstring_view digits) {
    std::string narrow;
    narrow.reserve(digits.size());
    for (const wchar_t c : digits) {
        if (!IsDecimalDigit(c)) return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return ParseDecimal(std::string_view(narrow));
}

wchar_t AsciiLower(wchar_t c) { return Lower(c); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualAsciiFolded(a, b); }

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) { return EqualAsciiFolded(a, b); }

bool StartsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualAsciiFolded(text.substr(0, prefix.size()), prefix);
}

}  // namespace quorvel
