// The check phase's head start: the client folder hashed while the manifest is on its way, and the
// check taking those digests only for files that have not changed since.
#include "update/check/early_hashes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "update/check/check_phase.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/thread_pool.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using test::WriteFileBytes;

Sha256Digest DigestOfFile(const fs::path& file) {
    std::string digest;
    EXPECT_TRUE(Sha256File(file, digest)) << file;
    return Sha256Digest::FromHex(digest).value_or(Sha256Digest{});
}

// Moves the file's last write time a second on, as a later write would.
void TouchLater(const fs::path& file) {
    UniqueFile handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(handle.get(), nullptr, nullptr, &written));
    ULARGE_INTEGER value{};
    value.LowPart = written.dwLowDateTime;
    value.HighPart = written.dwHighDateTime;
    value.QuadPart += 10'000'000;
    written.dwLowDateTime = value.LowPart;
    written.dwHighDateTime = value.HighPart;
    ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &written));
}

class EarlyHashing : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(client / L"Data" / L"A.bmd", PatternBytes(1000));
        WriteFileBytes(client / L"Data" / L"Sub" / L"B.bmd", PatternBytes(70000));
        WriteFileBytes(client / L"Leitura.txt", "");
    }

    // Hashes the whole folder, then stops.
    void HashAll(EarlyHashes& early) {
        early.Wait();
        early.Stop();
    }

    test::TempDir client;
    // The run's hashing threads.
    ThreadPool pool{2};
};

TEST_F(EarlyHashing, GivesTheDigestOfEachFileUnderAnySpellingAndOnlyAtItsSize) {
    ThreadPool three(3);
    EarlyHashes early(client.path(), three);
    HashAll(early);

    EXPECT_EQ(early.HashedCount(), 3u);
    const Sha256Digest a = DigestOfFile(client / L"Data" / L"A.bmd");
    for (const wchar_t* spelling : {L"Data/A.bmd", L"DATA\\a.BMD", L"Data/./Sub/../A.bmd"}) {
        const std::optional<Sha256Digest> digest = early.DigestOf(client / spelling, 1000);
        ASSERT_TRUE(digest) << spelling;
        EXPECT_EQ(*digest, a) << spelling;
    }
    const std::optional<Sha256Digest> b = early.DigestOf(client / L"Data/Sub/B.bmd", 70000);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, DigestOfFile(client / L"Data" / L"Sub" / L"B.bmd"));
    ASSERT_TRUE(early.DigestOf(client / L"Leitura.txt", 0));
    EXPECT_EQ(*early.DigestOf(client / L"Leitura.txt", 0), DigestOfFile(client / L"Leitura.txt"));

    EXPECT_FALSE(early.DigestOf(client / L"Data/A.bmd", 999));
    EXPECT_FALSE(early.DigestOf(client / L"Data/Nada.bmd", 1000));
}

TEST_F(EarlyHashing, TheFolderItselfMayBeSpelledAnyWay) {
    const std::wstring upper = [&] {
        std::wstring text = client.path().native();
        for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
        return text;
    }();
    for (const fs::path& folder : {client.path() / L"Data" / L"..", fs::path(upper), client.path() / L""}) {
        EarlyHashes early(folder, pool);
        HashAll(early);
        EXPECT_EQ(early.HashedCount(), 3u) << folder;
        EXPECT_TRUE(early.DigestOf(client / L"Data/Sub/B.bmd", 70000)) << folder;
        // The same name under another folder is another file.
        EXPECT_FALSE(early.DigestOf(client / L"Data" / L"Data/Sub/B.bmd", 70000)) << folder;
    }
}

TEST_F(EarlyHashing, LeavesOurOwnFilesAndLargeFilesToTheCheck) {
    struct Case {
        const wchar_t* path;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {L"Data/A.bmd.quorvel.tmp", 100},
        {L"Data/A.BMD.QUORVEL.TMP.quorvel-chunks", 100},
        {L"Launcher.exe.Quorvel.Old", 100},
        {L"Data/Movie/Grande.wmv", static_cast<std::size_t>(kEarlyHashMaxFileBytes) + 1},
    };
    for (const Case& c : cases) WriteFileBytes(client / c.path, std::string(c.size, 'x'));
    EarlyHashes early(client.path(), pool);
    HashAll(early);

    EXPECT_EQ(early.HashedCount(), 3u);
    for (const Case& c : cases) EXPECT_FALSE(early.DigestOf(client / c.path, c.size)) << c.path;
}

TEST_F(EarlyHashing, AFileChangedSinceItWasHashedIsNotTaken) {
    EarlyHashes early(client.path(), pool);
    HashAll(early);
    ASSERT_TRUE(early.DigestOf(client / L"Data/A.bmd", 1000));

    // Same size, other bytes, a later write time: what a program writing the file leaves.
    WriteFileBytes(client / L"Data" / L"A.bmd", std::string(1000, 'z'));
    TouchLater(client / L"Data" / L"A.bmd");
    EXPECT_FALSE(early.DigestOf(client / L"Data/A.bmd", 1000));
    // Grown or gone: not taken either.
    WriteFileBytes(client / L"Data" / L"Sub" / L"B.bmd", PatternBytes(70001));
    EXPECT_FALSE(early.DigestOf(client / L"Data/Sub/B.bmd", 70000));
    fs::remove(client / L"Leitura.txt");
    EXPECT_FALSE(early.DigestOf(client / L"Leitura.txt", 0));
}

TEST_F(EarlyHashing, StoppedAtOnceTheCheckStillJudgesEveryFile) {
    EarlyHashes early(client.path(), pool);
    early.Stop();
    early.Stop();
    const ManifestEntries entries = {
        {L"Data/A.bmd", 1000, DigestOfFile(client / L"Data" / L"A.bmd")},
        {L"Data/Sub/B.bmd", 70000, Sha256Digest{}},
    };
    StopSignal cancel;
    std::vector<const ManifestEntry*> outdated;
    ASSERT_TRUE(FindOutdatedFiles(pool, client.path(), entries, cancel, {}, outdated, &early));
    ASSERT_EQ(outdated.size(), 1u);
    EXPECT_EQ(outdated[0]->path, L"Data/Sub/B.bmd");
}

// A file held open without sharing cannot be read by the check, so its verdict shows where it
// came from: the early digest while the file is as it was hashed, the file itself once it changed.
TEST_F(EarlyHashing, TheCheckTakesAnEarlyDigestOnlyWhileTheFileIsAsItWasHashed) {
    const ManifestEntries entries = {
        {L"Data/A.bmd", 1000, DigestOfFile(client / L"Data" / L"A.bmd")},
        {L"Data/Sub/B.bmd", 70000, DigestOfFile(client / L"Data" / L"Sub" / L"B.bmd")},
    };
    EarlyHashes early(client.path(), pool);
    HashAll(early);
    const auto outdatedPaths = [&](const EarlyHashes* given) {
        StopSignal cancel;
        std::vector<const ManifestEntry*> outdated;
        EXPECT_TRUE(FindOutdatedFiles(pool, client.path(), entries, cancel, {}, outdated, given));
        std::vector<std::wstring> paths;
        for (const ManifestEntry* entry : outdated) paths.emplace_back(entry->path);
        return paths;
    };

    UniqueFile held(CreateFileW((client / L"Data" / L"A.bmd").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(outdatedPaths(nullptr), std::vector<std::wstring>{L"Data/A.bmd"});
    EXPECT_TRUE(outdatedPaths(&early).empty());
    held.reset();

    // B rewritten with other bytes of its size after the early hashing: the check reads it again.
    WriteFileBytes(client / L"Data" / L"Sub" / L"B.bmd", std::string(70000, 'q'));
    TouchLater(client / L"Data" / L"Sub" / L"B.bmd");
    EXPECT_EQ(outdatedPaths(&early), std::vector<std::wstring>{L"Data/Sub/B.bmd"});
}

}  // namespace
}  // namespace quorvel
