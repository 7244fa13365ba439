// The version record in the user's registry: per client folder and per trusted key, only ever
// raised, the folder known by its identity whatever its spelling, the earlier launchers' record
// carried over, and nowhere in the client folder itself.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/signing_test_support.h"
#include "support/temp_dir.h"
#include "support/unix_path.h"
#include "support/update_test_support.h"
#include "util/text.h"
#include "update/manifest/version_record.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TestKey;

class VersionRecord : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(client); }

    std::vector<std::uint64_t> Read(const fs::path& folder, const std::vector<std::string>& keys) {
        std::vector<std::uint64_t> versions;
        EXPECT_EQ(ReadAcceptedManifestVersions(folder, keys, versions), 0u);
        return versions;
    }
    void Raise(const fs::path& folder, const std::vector<std::string>& keys, std::size_t by, std::uint64_t version) {
        EXPECT_EQ(RaiseAcceptedManifestVersion(folder, keys, by, version), 0u);
    }
    // The value earlier launchers kept for the folder's spelling, for all keys together.
    void WriteEarlierRecord(const fs::path& folder, std::uint64_t version) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, ManifestVersionRecordName(folder).c_str(),
                                  REG_QWORD, &version, sizeof version),
                  ERROR_SUCCESS);
    }

    test::TempDir root;
    fs::path client = root / L"Cliente Jogo";
    test::VersionRecordCleanup cleanup{client};
    const std::string trusted = test::RawTestKey(TestKey::Trusted);
    const std::string other = test::RawTestKey(TestKey::Other);
};

TEST_F(VersionRecord, StartsAtZeroAndIsOnlyEverRaised) {
    const test::TreeSnapshot before = test::SnapshotTree(root.path());
    EXPECT_EQ(Read(client, {trusted}), (std::vector<std::uint64_t>{0}));

    const std::pair<std::uint64_t, std::uint64_t> steps[] = {{5, 5}, {5, 5}, {3, 5}, {6, 6}, {UINT64_MAX, UINT64_MAX}, {1, UINT64_MAX}};
    for (const auto& [offered, kept] : steps) {
        Raise(client, {trusted}, 0, offered);
        EXPECT_EQ(Read(client, {trusted}), (std::vector<std::uint64_t>{kept})) << "after offering " << offered;
        EXPECT_EQ(test::StoredVersionRecord(client), kept);
    }
    // Nothing of it lives in or beside the client folder.
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

// A launcher released without a key leaves that key's versions behind.
TEST_F(VersionRecord, EachKeyHasARecordOfItsOwn) {
    Raise(client, {trusted, other}, 1, UINT64_MAX);
    EXPECT_EQ(Read(client, {trusted, other}), (std::vector<std::uint64_t>{0, UINT64_MAX}));
    EXPECT_EQ(Read(client, {trusted}), (std::vector<std::uint64_t>{0}));
    Raise(client, {trusted}, 0, 3);
    EXPECT_EQ(Read(client, {other, trusted}), (std::vector<std::uint64_t>{UINT64_MAX, 3}));
    EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Other), UINT64_MAX);
    EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Trusted), 3u);
}

TEST_F(VersionRecord, SpellingsOfOneFolderShareARecordAndOtherFoldersHaveTheirOwn) {
    const fs::path other = root / L"Outro Cliente";
    fs::create_directories(other);
    test::VersionRecordCleanup otherCleanup{other};
    Raise(client, {trusted}, 0, 8);

    std::wstring upper = client.native();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    wchar_t shortName[MAX_PATH];
    const DWORD shortLength = GetShortPathNameW(client.c_str(), shortName, MAX_PATH);
    ASSERT_GT(shortLength, 0u);
    ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
    const fs::path shortSpelling(std::wstring(shortName, shortLength));
    // The 8.3 name of "Cliente Jogo" is another spelling of the same folder.
    ASSERT_NE(shortSpelling.filename().native(), client.filename().native());

    const fs::path spellings[] = {client,           fs::path(client.native() + L"\\"), client / L"." / L"",
                                  fs::path(upper), client / L"sub" / L"..",           shortSpelling};
    for (const fs::path& spelling : spellings) {
        EXPECT_EQ(Read(spelling, {trusted}), (std::vector<std::uint64_t>{8})) << testing::PrintToString(spelling.native());
        EXPECT_EQ(ClientFolderIdentity(spelling), ClientFolderIdentity(client));
    }
    // Raised through the short name, read through the long one.
    Raise(shortSpelling, {trusted}, 0, 9);
    EXPECT_EQ(Read(client, {trusted}), (std::vector<std::uint64_t>{9}));
    EXPECT_EQ(Read(other, {trusted}), (std::vector<std::uint64_t>{0}));
}

// Under Wine the drive Z: is the whole Unix tree: a second drive letter for the same folder, which
// resolves to the folder's own final path.
TEST_F(VersionRecord, AnotherDriveLetterForTheFolderSharesItsRecord) {
    Raise(client, {trusted}, 0, 8);
    const std::string unixClient = test::UnixPath(client);
    ASSERT_FALSE(unixClient.empty());
    std::wstring throughZ = L"Z:" + Utf8ToWide(unixClient);
    for (wchar_t& c : throughZ) c = c == L'/' ? L'\\' : c;
    ASSERT_NE(ClientFolderIdentity(client).substr(0, 2), L"Z:") << "the client must live on another drive";
    EXPECT_EQ(ClientFolderIdentity(throughZ), ClientFolderIdentity(client));
    EXPECT_EQ(Read(throughZ, {trusted}), (std::vector<std::uint64_t>{8}));
}

// No player loses protection when the launcher changes: the earlier record counts for every key
// until the folder has one of its own, which takes it over for every key trusted then.
TEST_F(VersionRecord, TheEarlierLaunchersRecordIsCarriedIntoEveryTrustedKey) {
    WriteEarlierRecord(client, 6);
    EXPECT_EQ(Read(client, {trusted, other}), (std::vector<std::uint64_t>{6, 6}));

    Raise(client, {trusted, other}, 0, 7);
    EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Trusted), 7u);
    EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Other), 6u);

    // Once carried over, the earlier record no longer counts: an old launcher raising it changes
    // nothing here, and a key trusted only later starts afresh.
    WriteEarlierRecord(client, UINT64_MAX);
    EXPECT_EQ(Read(client, {trusted, other}), (std::vector<std::uint64_t>{7, 6}));
    EXPECT_EQ(Read(client, {std::string(64, '\x03')}), (std::vector<std::uint64_t>{0}));
}

TEST_F(VersionRecord, ADamagedRecordIsAnErrorNotAFreshStart) {
    const wchar_t text[] = L"9";
    std::vector<std::uint64_t> versions;
    // The earlier launchers' record, while the folder has none of its own.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, ManifestVersionRecordName(client).c_str(), REG_SZ,
                              text, sizeof text),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadAcceptedManifestVersions(client, {trusted}, versions), static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    EXPECT_EQ(RaiseAcceptedManifestVersion(client, {trusted}, 0, 10), static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, ManifestVersionRecordName(client).c_str());

    // A key's own record.
    const std::wstring keyPath = std::wstring(kManifestVersionByKeyKey) + L"\\" + ManifestKeyRecordName(trusted);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(), ClientFolderIdentity(client).c_str(), REG_SZ, text,
                              sizeof text),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadAcceptedManifestVersions(client, {other, trusted}, versions),
              static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    EXPECT_EQ(RaiseAcceptedManifestVersion(client, {trusted}, 0, 10), static_cast<std::uint32_t>(ERROR_INVALID_DATA));
}

}  // namespace
}  // namespace quorvel
