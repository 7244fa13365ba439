// Which earlier entry of a manifest names the same file as a new line, at a few bytes per entry:
// the table keeps a 64-bit hash of each entry's SameFileKey rather than the key (a full path of
// a hundred characters or more), and where two hashes agree the caller compares the keys
// themselves, the earlier one made again from its entry's path. Text rules only, so the launcher
// and the operator's tool (also on Linux) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

class SameFileTable {
public:
    // Room for `expected` entries before the table grows.
    explicit SameFileTable(std::size_t expected = 0);

    // The earlier entry whose hash is `hash` and for which `sameKey` holds; none when there is no
    // such entry, and the key is then added as the next entry (numbered 0, 1, 2, ... in the order
    // added).
    std::optional<std::size_t> FindOrAdd(std::uint64_t hash, const std::function<bool(std::size_t earlier)>& sameKey);

    std::size_t size() const noexcept { return hashes_.size(); }

    // The hash the launcher gives a key.
    static std::uint64_t HashOf(std::wstring_view key);

private:
    void Grow(std::size_t slots);
    std::size_t SlotOf(std::uint64_t hash) const noexcept;

    std::vector<std::uint64_t> hashes_;  // by entry
    std::vector<std::uint32_t> slots_;   // open addressing: 0 for none, else the entry's number + 1
    unsigned slotBits_ = 0;
};

}  // namespace quorvel
