#include "update/patch/patcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.h"
#include "support/chunk_test_support.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "util/handles.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Digest;
using test::IndexOf;
using test::kSmallChunks;
using test::RandomBytes;

// The site's side of the range requests: serves the new file's bytes, remembers what was asked,
// and can lie or break off.
struct Site {
    explicit Site(std::string bytes) : served(std::move(bytes)) {}

    std::string served;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;  // offset, length
    std::size_t answerOnly = SIZE_MAX;  // ranges answered before the connection dies
    bool tamper = false;
    bool bypassCheck = false;  // writes unchecked bytes, as a broken writer would

    RangeFetcher Fetcher() {
        return [this](const PatchPlan& plan, const ChunkIndex& remote, PatchFile& file) {
            for (const PatchOperation& operation : plan.operations) {
                if (operation.step != PatchStep::Fetch) continue;
                if (asked.size() == answerOnly) return false;
                asked.push_back({operation.targetOffset, operation.length});
                std::string body = served.substr(operation.targetOffset, operation.length);
                if (tamper) body[body.size() / 2] ^= 0x10;
                DWORD code = 0;
                if (bypassCheck) {
                    body[0] ^= 0x10;
                    if (!file.WriteAt(operation.targetOffset, body.data(), body.size(), code)) return false;
                    continue;
                }
                FetchedRangeWriter writer(file, remote, operation);
                if (!writer.Write(body.data(), body.size(), code) || !writer.Complete()) return false;
            }
            return true;
        };
    }
};

struct Client {
    test::TempDir dir;
    fs::path target = dir / L"Data" / L"Main.pak";
    fs::path download = dir / L"Data" / L"Main.pak.quorvel.tmp";

    Client() { fs::create_directories(target.parent_path()); }

    FilePatchRequest Request(const std::string& changed, const ChunkIndex& remote) const {
        return FilePatchRequest{target, download, {}, changed.size(), Digest(changed), FormatChunkIndex(remote).size()};
    }
};

// The old version with three regions overwritten, one insertion and an appended part.
std::string NewVersion(const std::string& old) {
    std::string changed = old;
    for (const std::size_t tenths : {1u, 4u, 7u}) {
        changed.replace(old.size() / 10 * tenths, 3000, RandomBytes(3000, tenths));
    }
    changed.insert(old.size() / 20, RandomBytes(2000, 1));
    return changed + RandomBytes(20000, 2);
}

// The digest runs beside the copies and ranges on a thread of the pool, or, when the pool's only
// thread is busy elsewhere, on the patch's own thread once everything is written.
TEST(FilePatch, FetchesOnlyTheMissingRangesAndBuildsTheNewFile) {
    for (const bool poolBusy : {false, true}) {
        SCOPED_TRACE(poolBusy ? "digest pool busy" : "digest pool free");
        Client client;
        const std::string old = RandomBytes(1024 * 1024, 3);
        test::WriteFileBytes(client.target, old);
        const std::string changed = NewVersion(old);
        const ChunkIndex remote = IndexOf(changed);
        const FilePatchRequest request = client.Request(changed, remote);

        PreparedPatch prepared;
        PatchRefusal refusal = PatchRefusal::None;
        ThreadPool chunking(2);
        ASSERT_TRUE(PreparePatch(request, remote, prepared, refusal, {}, &chunking));
        EXPECT_FALSE(fs::exists(client.download)) << "preparing writes nothing";
        EXPECT_LT(prepared.plan.fetchBytes, changed.size() / 10);

        ThreadPool digests(1);
        StopSignal release;
        TaskGroup elsewhere(digests);
        // Set before `elsewhere` waits for its task, also when an assertion below returns early.
        const struct Releaser {
            StopSignal& signal;
            ~Releaser() { signal.Set(); }
        } releaser{release};
        if (poolBusy) elsewhere.Run([&] { release.WaitFor(std::chrono::seconds(30)); });
        Site site{changed};
        PatchFailure failure = PatchFailure::None;
        DWORD code = 0;
        ASSERT_TRUE(ApplyPatch(request, remote, prepared, site.Fetcher(), nullptr, digests, failure, code))
            << static_cast<int>(failure) << " " << code;
        EXPECT_TRUE(test::ReadFileBytes(client.download) == changed);
        EXPECT_TRUE(test::ReadFileBytes(client.target) == old);
        std::uint64_t asked = 0;
        for (const auto& range : site.asked) asked += range.second;
        EXPECT_EQ(asked, prepared.plan.fetchBytes);
        EXPECT_EQ(site.asked.size(), prepared.plan.fetchCount);
    }
}

struct RefusalCase {
    const char* name;
    bool oldCopy;
    bool oldCopyUnrelated;
    bool otherDigest;
    PatchRefusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class FilePatchRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(FilePatchRefusal, LeavesTheWholeDownloadToTheRunAndWritesNothing) {
    const RefusalCase& c = GetParam();
    Client client;
    const std::string old = RandomBytes(300 * 1024, 4);
    const std::string changed = NewVersion(old);
    if (c.oldCopy) test::WriteFileBytes(client.target, c.oldCopyUnrelated ? RandomBytes(old.size(), 5) : old);
    const ChunkIndex remote = IndexOf(changed);
    FilePatchRequest request = client.Request(changed, remote);
    if (c.otherDigest) request.sha256 = Digest("another version");

    PreparedPatch prepared;
    PatchRefusal refusal = PatchRefusal::None;
    EXPECT_FALSE(PreparePatch(request, remote, prepared, refusal));
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_FALSE(fs::exists(client.download));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilePatchRefusal,
    testing::Values(RefusalCase{"IndexOfAnotherVersion", true, false, true, PatchRefusal::IndexOfAnotherFile},
                    RefusalCase{"NoLocalCopy", false, false, false, PatchRefusal::NothingLocal},
                    RefusalCase{"NothingInCommon", true, true, false, PatchRefusal::NotWorthIt}),
    test::CaseName{});

TEST(FilePatch, RefusesACopyItCannotRead) {
    Client client;
    const std::string old = RandomBytes(300 * 1024, 6);
    test::WriteFileBytes(client.target, old);
    const std::string changed = NewVersion(old);
    const ChunkIndex remote = IndexOf(changed);
    // Another program holds the file without sharing it.
    const UniqueFile held(CreateFileW(client.target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    PreparedPatch prepared;
    PatchRefusal refusal = PatchRefusal::None;
    EXPECT_FALSE(PreparePatch(client.Request(changed, remote), remote, prepared, refusal));
    EXPECT_EQ(refusal, PatchRefusal::Unreadable);
}

// A copy whose size could cut into more chunks than the run holds, at the index's minimum, is
// refused by its size alone: held without sharing, it would read as Unreadable if it were opened.
TEST(FilePatch, RefusesACopyThatCouldCutIntoTooManyChunksWithoutReadingIt) {
    Client client;
    const std::string changed = RandomBytes(300 * 1024, 7);
    const ChunkIndex remote = IndexOf(changed);
    test::WriteZeroFile(client.target, kMaxLocalChunkRecords * remote.parameters.minSize);
    const UniqueFile held(CreateFileW(client.target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    PreparedPatch prepared;
    PatchRefusal refusal = PatchRefusal::None;
    EXPECT_FALSE(PreparePatch(client.Request(changed, remote), remote, prepared, refusal));
    EXPECT_EQ(refusal, PatchRefusal::TooManyChunks);
    EXPECT_FALSE(fs::exists(client.download));
}

TEST(FilePatch, ABadRangeOrABadWholeEndsInFailure) {
    struct Fault {
        const char* name;
        bool tamper;
        bool bypassCheck;
        PatchFailure failure;
    };
    for (const Fault& fault : {Fault{"tampered chunk", true, false, PatchFailure::Fetch},
                               Fault{"unchecked bytes", false, true, PatchFailure::Verify}}) {
        SCOPED_TRACE(fault.name);
        Client client;
        const std::string old = RandomBytes(300 * 1024, 7);
        test::WriteFileBytes(client.target, old);
        const std::string changed = NewVersion(old);
        const ChunkIndex remote = IndexOf(changed);
        const FilePatchRequest request = client.Request(changed, remote);
        PreparedPatch prepared;
        PatchRefusal refusal = PatchRefusal::None;
        ASSERT_TRUE(PreparePatch(request, remote, prepared, refusal));
        Site site{changed};
        site.tamper = fault.tamper;
        site.bypassCheck = fault.bypassCheck;
        PatchFailure failure = PatchFailure::None;
        DWORD code = 0;
        ThreadPool digests(1);
        EXPECT_FALSE(ApplyPatch(request, remote, prepared, site.Fetcher(), nullptr, digests, failure, code));
        EXPECT_EQ(failure, fault.failure);
        EXPECT_TRUE(test::ReadFileBytes(client.target) == old);
    }
}

TEST(FilePatch, ARunKilledMidPatchIsResumedFetchingOnlyWhatItLacks) {
    Client client;
    const std::string old = RandomBytes(1024 * 1024, 8);
    test::WriteFileBytes(client.target, old);
    const std::string changed = NewVersion(old);
    const ChunkIndex remote = IndexOf(changed);
    const FilePatchRequest request = client.Request(changed, remote);

    PreparedPatch first;
    PatchRefusal refusal = PatchRefusal::None;
    ASSERT_TRUE(PreparePatch(request, remote, first, refusal));
    ASSERT_GE(first.plan.fetchCount, 4u);
    Site dying{changed};
    dying.answerOnly = 2;
    PatchFailure failure = PatchFailure::None;
    DWORD code = 0;
    ThreadPool digests(1);
    ASSERT_FALSE(ApplyPatch(request, remote, first, dying.Fetcher(), nullptr, digests, failure, code));
    ASSERT_EQ(failure, PatchFailure::Fetch);
    ASSERT_TRUE(fs::exists(client.download)) << "the killed run's download stays for the next";
    std::uint64_t answered = 0;
    for (const auto& range : dying.asked) answered += range.second;

    PreparedPatch second;
    ASSERT_TRUE(PreparePatch(request, remote, second, refusal));
    Site site{changed};
    ASSERT_TRUE(ApplyPatch(request, remote, second, site.Fetcher(), nullptr, digests, failure, code))
        << static_cast<int>(failure) << " " << code;
    EXPECT_TRUE(test::ReadFileBytes(client.download) == changed);
    for (const auto& range : dying.asked) {
        for (const auto& again : site.asked) {
            EXPECT_FALSE(again.first < range.first + range.second && range.first < again.first + again.second)
                << "fetched again at " << again.first;
        }
    }
    EXPECT_LE(second.plan.fetchBytes, first.plan.fetchBytes - answered);
}

TEST(FilePatch, StopsWhenCancelledAndLeavesTheOldFile) {
    Client client;
    const std::string old = RandomBytes(300 * 1024, 9);
    test::WriteFileBytes(client.target, old);
    const std::string changed = NewVersion(old);
    const ChunkIndex remote = IndexOf(changed);
    const FilePatchRequest request = client.Request(changed, remote);
    PreparedPatch prepared;
    PatchRefusal refusal = PatchRefusal::None;
    ASSERT_TRUE(PreparePatch(request, remote, prepared, refusal));
    Site site{changed};
    PatchFailure failure = PatchFailure::None;
    DWORD code = 0;
    ThreadPool digests(1);
    EXPECT_FALSE(ApplyPatch(request, remote, prepared, site.Fetcher(), [] { return true; }, digests, failure, code));
    EXPECT_EQ(failure, PatchFailure::Copy);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_TRUE(site.asked.empty());
    EXPECT_TRUE(test::ReadFileBytes(client.target) == old);
}

}  // namespace
}  // namespace quorvel
