/*
 * Runs patches against real files in a temporary folder: index the new content and what is on
 * disk, plan, open the download file, copy the local steps, write the fetched ranges, then finish
 * and close. FetchAll plays the server by cutting the ranges out of a string and pushing them
 * through FetchedRangeWriter on two threads. The remaining tests make one step fail and check the
 * Windows error code it reports.
 */
#include "update/patch/patch_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/chunk_test_support.h"
#include "util/sha256.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::IndexOf;
using test::kSmallChunks;
using test::RandomBytes;

// Cut at kSmallChunks, as the remote index must be too: with other sizes the boundaries would
// differ and hardly a chunk would match.
ChunkIndex IndexOfFile(const fs::path& file) {
    ChunkIndex index;
    std::string error;
    EXPECT_TRUE(BuildChunkIndexOfFile(file, kSmallChunks, index, error)) << error;
    return index;
}

// Feeds each Fetch step's bytes of `served` through its writer, in 1,000-byte pieces; the steps
// split over two threads as the parallel downloads would.
bool FetchAll(PatchFile& file, const PatchPlan& plan, const ChunkIndex& remote, const std::string& served) {
    // Points into plan.operations, so the plan must outlive both workers; it does, as they are
    // joined before the return.
    std::vector<const PatchOperation*> fetches;
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step == PatchStep::Fetch) fetches.push_back(&operation);
    }
    // One flag for each worker, so neither writes what the other reads; they are combined only
    // after the join.
    bool ok[2] = {true, true};
    const auto run = [&](int worker) {
        // Worker 0 takes fetches 0, 2, 4 and worker 1 takes 1, 3, 5, so no range is written twice.
        for (std::size_t i = static_cast<std::size_t>(worker); i < fetches.size(); i += 2) {
            FetchedRangeWriter writer(file, remote, *fetches[i]);
            const std::string body = served.substr(fetches[i]->targetOffset, fetches[i]->length);
            // After a refused piece the flag stays false: the rest of this range and the worker's
            // later ranges write nothing.
            for (std::size_t at = 0; at < body.size() && ok[worker]; at += 1000) {
                DWORD code = 0;
                ok[worker] = writer.Write(body.data() + at, std::min<std::size_t>(1000, body.size() - at), code);
            }
            ok[worker] = ok[worker] && writer.Complete();
        }
    };
    std::thread second(run, 1);
    run(0);
    second.join();
    return ok[0] && ok[1];
}

// `dir` has to come first, because the two paths are initialised from it.
struct OnDisk {
    test::TempDir dir;
    fs::path target = dir / L"Data.pak";
    fs::path download = dir / L"Data.pak.quorvel.tmp";
};

TEST(PatchFile, RebuildsTheNewFileFromTheOldOneALeftoverAndFetchedRanges) {
    const std::string old = RandomBytes(300 * 1024, 1);
    // 340 KiB in all: the 30 KiB replacement keeps the old offsets after it, and 40 KiB are
    // appended.
    std::string changed = old.substr(0, 120 * 1024) + RandomBytes(30 * 1024, 2) + old.substr(150 * 1024) +
                          RandomBytes(40 * 1024, 3);
    // An earlier run got through the first part, then died; its file runs on with bytes from nowhere.
    const std::string leftover = changed.substr(0, 100 * 1024) + RandomBytes(250 * 1024, 4);
    OnDisk disk;
    test::WriteFileBytes(disk.target, old);
    test::WriteFileBytes(disk.download, leftover);

    const ChunkIndex remote = IndexOf(changed);
    // The order is a contract: an operation names its source by position, so CopyLocalSteps below
    // needs its paths in this same order.
    const std::vector<ChunkIndex> local{IndexOfFile(disk.target), IndexOfFile(disk.download)};
    const PatchPlan plan = MakePatchPlan(remote, {{&local[0], false}, {&local[1], true}});
    // Two fetches at least, or the second worker would have nothing to do.
    ASSERT_GT(plan.fetchCount, 1u);
    EXPECT_LT(plan.fetchBytes, 70 * 1024 + 4 * kSmallChunks.maxSize) << "more than the new parts fetched";

    PatchFile file;
    DWORD code = 0;
    ASSERT_TRUE(file.Open(disk.download, code)) << code;
    ASSERT_TRUE(file.CopyLocalSteps(plan, {disk.target, disk.download}, nullptr, code)) << code;
    ASSERT_TRUE(FetchAll(file, plan, remote, changed));
    // The leftover was 350 KiB and the new file is 340 KiB, so Finish must also cut off the 10 KiB
    // of stale tail.
    ASSERT_TRUE(file.Finish(remote.fileSize, code)) << code;
    file.Close();

    EXPECT_TRUE(test::ReadFileBytes(disk.download) == changed);
    std::string digest;
    ASSERT_TRUE(Sha256File(disk.download, digest));
    EXPECT_EQ(digest, remote.fileSha256);
    EXPECT_TRUE(test::ReadFileBytes(disk.target) == old) << "the old file must stay as it was";
}

TEST(PatchFile, ATamperedRangeIsRefusedAtItsChunk) {
    const std::string served = RandomBytes(100 * 1024, 5);
    const ChunkIndex remote = IndexOf(served);
    const PatchPlan plan = MakePatchPlan(remote, {});
    ASSERT_EQ(plan.fetchCount, 1u);
    std::string tampered = served;
    // Flips one bit at offset 51,200; the length stays right, so only a digest can tell.
    tampered[50 * 1024] ^= 0x20;

    OnDisk disk;
    PatchFile file;
    DWORD code = 0;
    ASSERT_TRUE(file.Open(disk.download, code)) << code;
    FetchedRangeWriter writer(file, remote, plan.operations[0]);
    code = 0;
    EXPECT_FALSE(writer.Write(tampered.data(), tampered.size(), code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_INVALID_DATA));
    // The refusal lasts: a range with a bad chunk cannot be completed afterwards.
    EXPECT_FALSE(writer.Complete());
}

TEST(PatchFile, CopyingStopsWhenAskedAndReportsUnreadableSources) {
    const std::string old = RandomBytes(200 * 1024, 6);
    OnDisk disk;
    test::WriteFileBytes(disk.target, old);
    const ChunkIndex remote = IndexOf(old);
    const std::vector<ChunkIndex> local{remote};
    const PatchPlan plan = MakePatchPlan(remote, {{&local[0], false}});

    PatchFile file;
    DWORD code = 0;
    ASSERT_TRUE(file.Open(disk.download, code)) << code;
    EXPECT_FALSE(file.CopyLocalSteps(plan, {disk.target}, [] { return true; }, code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANCELLED));
    // Cleared before each call, so the code checked next cannot be left from the previous failure.
    code = 0;
    EXPECT_FALSE(file.CopyLocalSteps(plan, {disk.dir / L"Gone.pak"}, nullptr, code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    code = 0;
    // The plan copies from source 0, but the list of paths is empty.
    EXPECT_FALSE(file.CopyLocalSteps(plan, {}, nullptr, code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A source shorter than its index said (changed since it was chunked) is no copy.
    test::WriteFileBytes(disk.target, old.substr(0, 100 * 1024));
    code = 0;
    EXPECT_FALSE(file.CopyLocalSteps(plan, {disk.target}, nullptr, code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST(PatchFile, OpenReportsAFolderThatIsNotThere) {
    test::TempDir dir;
    PatchFile file;
    DWORD code = 0;
    EXPECT_FALSE(file.Open(dir / L"Missing" / L"Data.pak.quorvel.tmp", code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace quorvel
