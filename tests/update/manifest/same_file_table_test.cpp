/*
 * Checks that the table returns the index of the first entry with an equal key, whatever hash
 * values it is given. One list of keys runs through the table and a std::map side by side, once
 * per hash function and starting size. The table is handed only hashes, so the test supplies the
 * key comparison and keeps entryKeys in step with the table's indexes.
 */
#include "update/manifest/same_file_table.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace quorvel {
namespace {

struct HashCase {
    const char* name;
    std::uint64_t (*hash)(std::wstring_view key);
    std::size_t expected;  // the room asked for up front
};
void PrintTo(const HashCase& value, std::ostream* out) { *out << value.name; }

// Keys with repeats: a later repeat must find the first entry of its key, never another one.
std::vector<std::wstring> KeysWithRepeats() {
    std::vector<std::wstring> keys;
    for (int i = 0; i < 3000; ++i) {
        keys.push_back(L"C:\\JOGO\\DATA\\" + std::to_wstring(i % 1700) + L".BMD");
        // i / 2 is at most 1499 and was already added as i % 1700, so this line only makes
        // repeats: 3429 keys in all, 1700 of them distinct.
        if (i % 7 == 0) keys.push_back(L"C:\\JOGO\\DATA\\" + std::to_wstring(i / 2) + L".BMD");
    }
    return keys;
}

class SameFileTableHashes : public testing::TestWithParam<HashCase> {};

// Whatever the hashes do, agreeing or colliding, the table answers as a map of the keys would.
TEST_P(SameFileTableHashes, FindsTheFirstEntryOfEachKeyAndOnlyThat) {
    const std::vector<std::wstring> keys = KeysWithRepeats();
    SameFileTable table(GetParam().expected);
    std::vector<std::wstring> entryKeys;
    std::map<std::wstring, std::size_t> reference;
    for (const std::wstring& key : keys) {
        const std::optional<std::size_t> found = table.FindOrAdd(GetParam().hash(key), [&](std::size_t earlier) {
            return entryKeys.at(earlier) == key;
        });
        // The size is read before push_back, so a new key gets the index its entry is about to
        // take.
        const auto [slot, isNew] = reference.try_emplace(key, entryKeys.size());
        if (isNew) {
            ASSERT_FALSE(found) << testing::PrintToString(key);
            entryKeys.push_back(key);
        } else {
            ASSERT_TRUE(found) << testing::PrintToString(key);
            ASSERT_EQ(*found, slot->second) << testing::PrintToString(key);
        }
    }
    EXPECT_EQ(table.size(), reference.size());
}

// Keys are 18 to 21 characters long, so size % 4 yields 2, 3, 0 and 1, and size << 60 yields four
// hashes that differ only in their top four bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameFileTableHashes,
    testing::Values(HashCase{"TheLaunchersHash", &SameFileTable::HashOf, 4000},
                    HashCase{"TheLaunchersHashGrowingFromNothing", &SameFileTable::HashOf, 0},
                    HashCase{"EveryKeyCollides", [](std::wstring_view) { return std::uint64_t{42}; }, 0},
                    HashCase{"FourHashesInAll",
                             [](std::wstring_view key) { return std::uint64_t{key.size() % 4}; }, 16},
                    HashCase{"SameSlotOtherHash",
                             [](std::wstring_view key) { return std::uint64_t{key.size()} << 60; }, 0}),
    quorvel::test::CaseName());

}  // namespace
}  // namespace quorvel
