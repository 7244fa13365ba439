// The version record in the user's registry: per client folder, only ever raised, and nowhere in
// the client folder itself.
#include <windows.h>

#include <gtest/gtest.h>

#include "signing_test_support.h"
#include "support/temp_dir.h"
#include "update/manifest_version_record.h"
#include "support/update_test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class VersionRecord : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(client); }

    test::TempDir root;
    fs::path client = root / L"Cliente Jogo";
    test::VersionRecordCleanup cleanup{client};
    std::wstring error;
};

TEST_F(VersionRecord, StartsAtZeroAndIsOnlyEverRaised) {
    const test::TreeSnapshot before = test::SnapshotTree(root.path());
    std::uint64_t version = 99;
    ASSERT_TRUE(ReadAcceptedManifestVersion(client, version, error)) << error;
    EXPECT_EQ(version, 0u);

    const std::pair<std::uint64_t, std::uint64_t> steps[] = {{5, 5}, {5, 5}, {3, 5}, {6, 6}, {UINT64_MAX, UINT64_MAX}, {1, UINT64_MAX}};
    for (const auto& [offered, kept] : steps) {
        ASSERT_TRUE(RaiseAcceptedManifestVersion(client, offered, error)) << error;
        ASSERT_TRUE(ReadAcceptedManifestVersion(client, version, error)) << error;
        EXPECT_EQ(version, kept) << "after offering " << offered;
        EXPECT_EQ(test::StoredVersionRecord(client), kept);
    }
    // Nothing of it lives in or beside the client folder.
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

TEST_F(VersionRecord, SpellingsOfOneFolderShareARecordAndOtherFoldersHaveTheirOwn) {
    const fs::path other = root / L"Outro Cliente";
    test::VersionRecordCleanup otherCleanup{other};
    ASSERT_TRUE(RaiseAcceptedManifestVersion(client, 8, error)) << error;

    std::wstring upper = client.native();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    const fs::path spellings[] = {client, fs::path(client.native() + L"\\"), client / L"." / L"", fs::path(upper),
                                  client / L"sub" / L".."};
    for (const fs::path& spelling : spellings) {
        std::uint64_t version = 0;
        ASSERT_TRUE(ReadAcceptedManifestVersion(spelling, version, error)) << error;
        EXPECT_EQ(version, 8u) << testing::PrintToString(spelling.native());
    }
    std::uint64_t version = 99;
    ASSERT_TRUE(ReadAcceptedManifestVersion(other, version, error)) << error;
    EXPECT_EQ(version, 0u);
}

TEST_F(VersionRecord, ADamagedRecordIsAnErrorNotAFreshStart) {
    const std::wstring name = ManifestVersionRecordName(client);
    const wchar_t text[] = L"9";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, name.c_str(), REG_SZ, text, sizeof text),
              ERROR_SUCCESS);
    std::uint64_t version = 0;
    EXPECT_FALSE(ReadAcceptedManifestVersion(client, version, error));
    EXPECT_EQ(error.rfind(L"Nao foi possivel ler a versao aceita do manifesto: ", 0), 0u) << error;
    EXPECT_FALSE(RaiseAcceptedManifestVersion(client, 10, error));
    EXPECT_EQ(error.rfind(L"Nao foi possivel registrar a versao do manifesto: ", 0), 0u) << error;
}

}  // namespace
}  // namespace quorvel
