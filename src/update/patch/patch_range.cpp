#include "update/patch/patch_range.h"

#include "update/patch/chunk_index.h"
#include "util/strings.h"

namespace quorvel {

std::string RangeHeaderValue(std::uint64_t first, std::uint64_t length) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
}

bool IsExpectedContentRange(std::string_view value, std::uint64_t first, std::uint64_t length,
                            std::uint64_t fileSize) {
    if (length == 0 || first + length > fileSize) return false;
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos || !EqualsIgnoringAsciiCase(value.substr(0, blank), "bytes")) return false;
    const std::string_view range = value.substr(blank + 1);
    const std::size_t dash = range.find('-');
    const std::size_t slash = range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    const auto start = ParseChunkIndexNumber(range.substr(0, dash));
    const auto last = ParseChunkIndexNumber(range.substr(dash + 1, slash - dash - 1));
    const auto total = ParseChunkIndexNumber(range.substr(slash + 1));
    return start && last && total && *start == first && *last == first + length - 1 && *total == fileSize;
}

}  // namespace quorvel
