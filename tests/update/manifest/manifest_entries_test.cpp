#include "update/manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

Sha256Digest DigestNumbered(std::size_t n) {
    Sha256Digest digest;
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) digest.bytes[i] = static_cast<std::uint8_t>(n + i);
    return digest;
}

// Short and long paths, one far above a block of paths and one of a single unit, as a manifest
// may list them.
std::vector<std::wstring> SomePaths(std::size_t count) {
    std::vector<std::wstring> paths;
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring path = L"Data/Pasta" + std::to_wstring(i % 97) + L"/Arquivo_" + std::to_wstring(i) + L".bmd";
        if (i % 1000 == 999) path = std::wstring(30000 + i, L'a' + static_cast<wchar_t>(i % 26));
        if (i == 7) path = L"x";
        paths.push_back(std::move(path));
    }
    return paths;
}

void ExpectHolds(const ManifestEntries& entries, const std::vector<std::wstring>& paths) {
    ASSERT_EQ(entries.size(), paths.size());
    std::size_t i = 0;
    for (const ManifestEntry& entry : entries) {
        ASSERT_EQ(entry.path, paths[i]) << "entry " << i;
        ASSERT_EQ(entry.size, i * 3) << "entry " << i;
        ASSERT_EQ(entry.sha256, DigestNumbered(i)) << "entry " << i;
        ++i;
    }
}

TEST(ManifestEntries, PathsStayWhereTheyAreAsTheListGrows) {
    const std::vector<std::wstring> paths = SomePaths(5000);
    ManifestEntries entries;
    std::vector<const wchar_t*> stored;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A path the caller is done with: the list holds its own copy.
        std::wstring path = paths[i];
        entries.Add({path, i * 3, DigestNumbered(i)});
        path.assign(path.size(), L'#');
        stored.push_back(entries[i].path.data());
    }
    ExpectHolds(entries, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(entries[i].path.data(), stored[i]) << "entry " << i;
}

TEST(ManifestEntries, ACopyHoldsItsOwnPathsAndAMoveKeepsThem) {
    const std::vector<std::wstring> paths = SomePaths(3000);
    auto original = std::make_unique<ManifestEntries>();
    for (std::size_t i = 0; i < paths.size(); ++i) original->Add({paths[i], i * 3, DigestNumbered(i)});
    const wchar_t* firstPath = (*original)[0].path.data();

    ManifestEntries copied(*original);
    ManifestEntries assigned{{L"stale", 1, {}}};
    assigned = *original;
    ManifestEntries moved(std::move(*original));
    original.reset();
    ExpectHolds(copied, paths);
    ExpectHolds(assigned, paths);
    ExpectHolds(moved, paths);
    EXPECT_EQ(moved[0].path.data(), firstPath);
    EXPECT_NE(copied[0].path.data(), firstPath);
    EXPECT_NE(assigned[0].path.data(), firstPath);

    moved.Clear();
    EXPECT_TRUE(moved.empty());
    moved.Add({L"again", 5, DigestNumbered(1)});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].path, L"again");
    ExpectHolds(copied, paths);
}

}  // namespace
}  // namespace quorvel
