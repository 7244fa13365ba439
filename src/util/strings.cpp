#include "util/strings.h"

#include <cwctype>

namespace quorvel {

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

}  // namespace quorvel
