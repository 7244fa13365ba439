#include "exclude_pattern.h"

#include <algorithm>
#include <vector>

namespace quorvel::tool {

namespace {

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Memoised recursion: patterns and paths are short, and the table keeps stars from going
// exponential.
class GlobMatcher {
public:
    GlobMatcher(std::string_view pattern, std::string_view text)
        : pattern_(pattern), text_(text), memo_((pattern.size() + 1) * (text.size() + 1), kUnknown) {}

    bool Match(std::size_t p, std::size_t t) {
        char& slot = memo_[p * (text_.size() + 1) + t];
        if (slot == kUnknown) slot = Compute(p, t) ? kYes : kNo;
        return slot == kYes;
    }

private:
    static constexpr char kUnknown = 0;

    // Where the character at `t` ends: its lead byte says how long it is, a stray continuation byte
    // counts alone, and a sequence cut short by the end of the text ends there.
    std::size_t NextCharacter(std::size_t t) const {
        std::size_t end = t + 1;
        const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text_[t]));
        while (end < text_.size() && end < t + length &&
               (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) {
            ++end;
        }
        return end;
    }
    static constexpr char kYes = 1;
    static constexpr char kNo = 2;

    bool Compute(std::size_t p, std::size_t t) {
        if (p == pattern_.size()) return t == text_.size();
        const char c = pattern_[p];
        if (c == '*') {
            std::size_t next = p;
            while (next < pattern_.size() && pattern_[next] == '*') ++next;
            const bool crossesElements = next - p >= 2;
            // A star stops only between characters, never inside one.
            for (std::size_t k = t; k <= text_.size(); k = NextCharacter(k)) {
                if (Match(next, k)) return true;
                if (k == text_.size() || (text_[k] == '/' && !crossesElements)) return false;
            }
            return false;
        }
        if (t == text_.size()) return false;
        if (c == '?') {
            if (text_[t] == '/') return false;
            return Match(p + 1, NextCharacter(t));
        }
        return c == text_[t] && Match(p + 1, t + 1);
    }

    std::string_view pattern_;
    std::string_view text_;
    std::vector<char> memo_;
};

std::string Normalise(std::string_view pattern) {
    std::string text(pattern);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text) { return GlobMatcher(pattern, text).Match(0, 0); }

ExcludePattern::ExcludePattern(std::string_view pattern) : text_(pattern) {
    std::string normalised = Normalise(pattern);
    anchored_ = normalised.find('/') != std::string::npos;
    std::size_t start = 0;
    while (true) {
        if (normalised.compare(start, 2, "./") == 0) {
            start += 2;
        } else if (start < normalised.size() && normalised[start] == '/') {
            ++start;
        } else {
            break;
        }
    }
    std::size_t end = normalised.size();
    while (end > start && normalised[end - 1] == '/') --end;
    pattern_ = normalised.substr(start, end - start);
}

bool ExcludePattern::Matches(std::string_view relativePath) const {
    if (pattern_.empty()) return false;
    if (!anchored_) {
        std::size_t start = 0;
        while (start <= relativePath.size()) {
            std::size_t end = relativePath.find('/', start);
            if (end == std::string_view::npos) end = relativePath.size();
            if (GlobMatch(pattern_, relativePath.substr(start, end - start))) return true;
            start = end + 1;
        }
        return false;
    }
    // The whole path, or any folder above the file.
    if (GlobMatch(pattern_, relativePath)) return true;
    for (std::size_t slash = relativePath.find('/'); slash != std::string_view::npos;
         slash = relativePath.find('/', slash + 1)) {
        if (GlobMatch(pattern_, relativePath.substr(0, slash))) return true;
    }
    return false;
}

}  // namespace quorvel::tool
