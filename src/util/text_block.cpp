#include "util/text_block.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::size_t kFirstUnits = 1024;
constexpr std::size_t kLargestUnits = 64 * 1024;

}  // namespace

std::wstring_view WideTextBlock::Add(std::wstring_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || lastUnits_ - lastUsed_ < text.size()) {
        const std::size_t units = std::max(text.size(), std::clamp(lastUnits_ * 2, kFirstUnits, kLargestUnits));
        blocks_.push_back(std::make_unique_for_overwrite<wchar_t[]>(units));
        lastUnits_ = units;
        lastUsed_ = 0;
    }
    wchar_t* const stored = blocks_.back().get() + lastUsed_;
    std::copy(text.begin(), text.end(), stored);
    lastUsed_ += text.size();
    return {stored, text.size()};
}

void WideTextBlock::Clear() noexcept {
    blocks_.clear();
    lastUnits_ = 0;
    lastUsed_ = 0;
}

}  // namespace quorvel
