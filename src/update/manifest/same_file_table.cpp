#include "update/manifest/same_file_table.h"

#include <algorithm>

namespace quorvel {

namespace {

// At most half the slots are taken, so a probe ends soon.
constexpr std::size_t kSlotsPerEntry = 2;
constexpr unsigned kFewestSlotBits = 4;

}  // namespace

SameFileTable::SameFileTable(std::size_t expected) {
    hashes_.reserve(expected);
    Grow(std::max(std::size_t{1} << kFewestSlotBits, expected * kSlotsPerEntry));
}

std::uint64_t SameFileTable::HashOf(std::wstring_view key) {
    // FNV-1a over the units: keys differ mostly near their end, where every unit counts.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t unit : key) {
        hash ^= static_cast<std::uint32_t>(unit);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::size_t SameFileTable::SlotOf(std::uint64_t hash) const noexcept {
    // The high bits of a multiplicative mix: FNV's low bits alone follow the last unit too closely.
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ull) >> (64 - slotBits_));
}

void SameFileTable::Grow(std::size_t slots) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < slots) ++bits;
    slots_.assign(std::size_t{1} << bits, 0);
    slotBits_ = bits;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t entry = 0; entry < hashes_.size(); ++entry) {
        std::size_t slot = SlotOf(hashes_[entry]);
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(entry + 1);
    }
}

std::optional<std::size_t> SameFileTable::FindOrAdd(std::uint64_t hash,
                                                    const std::function<bool(std::size_t earlier)>& sameKey) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = SlotOf(hash);
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t earlier = slots_[slot] - 1;
        if (hashes_[earlier] == hash && sameKey(earlier)) return earlier;
    }
    hashes_.push_back(hash);
    slots_[slot] = static_cast<std::uint32_t>(hashes_.size());
    if (hashes_.size() * kSlotsPerEntry > slots_.size()) Grow(slots_.size() * 2);
    return std::nullopt;
}

}  // namespace quorvel
