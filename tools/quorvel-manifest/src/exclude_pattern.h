// Exclude patterns of `generate`, matched against a file's path relative to the client folder,
// written with '/' (UTF-8). A pattern without '/' is tried on every element of the path, so "*.log"
// drops log files anywhere and "Screenshots" drops that folder wherever it is. A pattern with '/'
// is anchored at the client folder ("Data/Local", "/LauncherOption.ini") and also drops everything
// below a folder it names. '*' matches within one element, "**" across elements, '?' one
// character. Matching is case-sensitive, the same on every platform; '\' in a pattern reads as '/'.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tool {

class ExcludePattern {
public:
    explicit ExcludePattern(std::string_view pattern);

    bool Matches(std::string_view relativePath) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string pattern_;
    bool anchored_ = false;
};

// Glob match of a whole string: '*' stops at '/', "**" does not, '?' is one UTF-8 character.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace quorvel::tool
