// Many short texts (the paths of a manifest, the names of files hashed) kept in a few large blocks
// rather than in a heap block each: a text added stays where it is until the block is cleared, so
// views of it may be held meanwhile. The standard library only: the operator's tool builds it on
// Linux too.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvel {

class WideTextBlock {
public:
    // A copy of `text`, valid until Clear() or the block's end.
    std::wstring_view Add(std::wstring_view text);
    void Clear() noexcept;

private:
    // Blocks start small and double up to kLargestUnits; a longer text gets one of its own size.
    std::vector<std::unique_ptr<wchar_t[]>> blocks_;
    std::size_t lastUnits_ = 0;
    std::size_t lastUsed_ = 0;
};

}  // namespace quorvel
