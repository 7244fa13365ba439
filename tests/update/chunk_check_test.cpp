// A big listed file with a chunk index, checked by its chunk digests on the run's threads: found
// current without a download, a changed byte found, and every index the manifest does not vouch for
// left to the whole hash.
#include "update/chunk_check.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/chunk_test_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_run_fixture.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "update/patch/chunk_index_line.h"
#include "util/stop_signal.h"
#include "util/support_log.h"
#include "util/thread_pool.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ManifestLine;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Big enough for a few hundred small chunks, and so many segments at kSegment.
constexpr std::size_t kFileBytes = 2u << 20;
constexpr std::uint64_t kSegment = 64 * 1024;

const std::string& Content() {
    static const std::string content = test::RandomBytes(kFileBytes, 32);
    return content;
}

std::string WithByteChanged(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

TEST(MatchChunkDigests, FindsEveryChunkOrTheFirstThatDiffers) {
    const test::TempDir root;
    const fs::path file = root / L"Big.bmd";
    const ChunkIndex index = test::IndexOf(Content());
    ThreadPool pool(4);
    const StopSignal stop;
    struct Case {
        const char* name;
        std::string local;
        ChunkMatch expected;
    };
    const std::vector<Case> cases{
        {"the same bytes", Content(), ChunkMatch::Matches},
        {"a byte changed in the first chunk", WithByteChanged(Content(), 10), ChunkMatch::Differs},
        {"a byte changed in the middle", WithByteChanged(Content(), kFileBytes / 2 + 7), ChunkMatch::Differs},
        {"a byte changed in the last chunk", WithByteChanged(Content(), kFileBytes - 1), ChunkMatch::Differs},
        {"one byte short", Content().substr(0, kFileBytes - 1), ChunkMatch::Differs},
        {"one byte more", Content() + "x", ChunkMatch::Differs},
    };
    for (const Case& c : cases) {
        WriteFileBytes(file, c.local);
        EXPECT_EQ(MatchChunkDigests(pool, file, index, stop, kSegment), c.expected) << c.name;
        // One segment for the whole file: the same verdict on one thread.
        EXPECT_EQ(MatchChunkDigests(pool, file, index, stop), c.expected) << c.name << ", one segment";
    }
    EXPECT_EQ(MatchChunkDigests(pool, root / L"Missing.bmd", index, stop), ChunkMatch::Unreadable);
}

TEST(MatchChunkDigests, EndsAtTheStopWithoutAVerdict) {
    const test::TempDir root;
    const fs::path file = root / L"Big.bmd";
    WriteFileBytes(file, Content());
    ThreadPool pool(4);
    StopSignal stop;
    stop.Set();
    EXPECT_EQ(MatchChunkDigests(pool, file, test::IndexOf(Content()), stop, kSegment), ChunkMatch::Stopped);
}

class ChunkCheckRun : public test::UpdateRunFixture {
protected:
    void SetUp() override {
        UpdateRunFixture::SetUp();
        request.parallelDownloads = 2;
        request.chunkCheckMinBytes = 1u << 20;
        request.log = &supportLog;
    }

    // The manifest lists `listed` under an index line for `indexText`, whose digest the line gives
    // (or `lineDigest` instead); the index is served unless `serveIndex` is false.
    void Publish(const std::string& listed, const std::string& indexText, bool serveIndex = true,
                 std::string lineDigest = {}) {
        const ChunkIndexReference reference{"Data/Big.bmd", indexText.size(),
                                            lineDigest.empty() ? test::Sha256Hex(indexText) : lineDigest};
        server.Serve("/update/manifest.txt",
                     HttpResponse::Ok(ManifestLine("Data/Big.bmd", listed) + FormatChunkIndexLine(reference)));
        if (serveIndex) server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(indexText));
        HttpResponse file = HttpResponse::Ok(listed);
        file.ranges = HttpResponse::Ranges::Exact;
        server.Serve("/update/Data/Big.bmd", file);
    }

    bool Run() { return RunUpdate(request); }

    std::size_t IndexRequests() const { return RequestsOf("/update/Data/Big.bmd.quorvel-chunks"); }
    std::size_t FileRequests() const { return RequestsOf("/update/Data/Big.bmd"); }
    std::string Log() const { return ReadFileBytes(supportLog.path()); }
    fs::path Target() const { return client / L"Data" / L"Big.bmd"; }
};

TEST_F(ChunkCheckRun, ACurrentBigFileIsFoundByItsChunksWithoutADownload) {
    WriteFileBytes(Target(), Content());
    Publish(Content(), FormatChunkIndex(test::IndexOf(Content())));

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(IndexRequests(), 1u);
    EXPECT_EQ(FileRequests(), 0u);
    EXPECT_NE(Log().find("check by chunk digests of Data/Big.bmd: current"), std::string::npos) << Log();
    EXPECT_NE(Log().find("check: 1 files listed, 0 to download"), std::string::npos) << Log();
}

// A run's record takes a hashed file only once its times have settled; the run's start time is
// given here, well after the file was written.
TEST_F(ChunkCheckRun, AFileFoundCurrentByItsChunksIsRecordedAsVerified) {
    WriteFileBytes(Target(), Content());
    Publish(Content(), FormatChunkIndex(test::IndexOf(Content())));
    const ManifestEntries entries{{L"Data/Big.bmd", Content().size(), test::Sha256Of(Content())}};
    const std::string manifest =
        ManifestLine("Data/Big.bmd", Content()) +
        FormatChunkIndexLine({"Data/Big.bmd", FormatChunkIndex(test::IndexOf(Content())).size(),
                              test::Sha256Hex(FormatChunkIndex(test::IndexOf(Content())))});
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t settledStart =
        ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) + 10 * kUnsettledFileTime;
    {
        VerifiedStates verified(client, true, settledStart);
        verified.List(entries);
        ASSERT_FALSE(verified.Unchanged(0));
        ThreadPool pool(4);
        HttpSession session(test::SingleAttemptOptions());
        const StopSignal cancel;
        std::vector<KnownVerdict> known;
        FetchedChunkIndexes fetched;
        ASSERT_TRUE(CheckBigFilesByChunks(pool, session, client, server.Url("/update/"),
                                          ChunkIndexReferencesByPath(manifest), entries, 1u << 20, &verified, cancel,
                                          RunLog(nullptr), known, fetched));
        EXPECT_EQ(known, std::vector<KnownVerdict>{KnownVerdict::Current});
        verified.Save();
    }
    VerifiedStates next(client, true, settledStart);
    next.List(entries);
    EXPECT_TRUE(next.Unchanged(0));
    EXPECT_EQ(FileRequests(), 0u);
}

TEST_F(ChunkCheckRun, OneChangedByteIsFoundAndTheFileRebuilt) {
    WriteFileBytes(Target(), WithByteChanged(Content(), kFileBytes / 3));
    Publish(Content(), FormatChunkIndex(test::IndexOf(Content())));

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_NE(Log().find("check by chunk digests of Data/Big.bmd: outdated"), std::string::npos) << Log();
    EXPECT_EQ(ReadFileBytes(Target()), Content());
    EXPECT_GE(FileRequests(), 1u);
    // The patch takes over the index the check fetched.
    EXPECT_EQ(IndexRequests(), 1u);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// Every index the manifest does not vouch for, or that cannot be had, leaves the file to the whole
// hash, which alone decides.
TEST_F(ChunkCheckRun, AnIndexTheManifestDoesNotVouchForFallsBackToTheWholeHash) {
    const std::string other = test::RandomBytes(kFileBytes, 33);
    struct Case {
        const char* name;
        std::string local;
        std::string indexText;
        bool serveIndex;
        bool wrongLineDigest;
        std::uint64_t minBytes;
        const char* logged;  // nullptr: no index asked for
        bool downloaded;
    };
    const std::string indexOfContent = FormatChunkIndex(test::IndexOf(Content()));
    const std::string indexOfOther = FormatChunkIndex(test::IndexOf(other));
    const std::vector<Case> cases{
        // The index matches the local bytes, but names another file than the manifest lists.
        {"index of another file", other, indexOfOther, true, false, 1u << 20, "index of another file", true},
        {"index missing, file current", Content(), indexOfContent, false, false, 1u << 20, "index not had", false},
        {"index missing, file changed", other, indexOfContent, false, false, 1u << 20, "index not had", true},
        {"index not the one the line names", Content(), indexOfContent, true, true, 1u << 20, "index not had",
         false},
        {"file below the size", Content(), indexOfContent, true, false, kFileBytes + 1, nullptr, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, so no record or download of another case counts.
        client = root / (L"Cliente" + std::to_wstring(i));
        const std::size_t indexRequestsBefore = IndexRequests();
        const std::size_t fileRequestsBefore = FileRequests();
        const std::size_t logBefore = Log().size();
        WriteFileBytes(Target(), c.local);
        request.chunkCheckMinBytes = c.minBytes;
        if (!c.serveIndex) server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Status(404));
        Publish(Content(), c.indexText, c.serveIndex, c.wrongLineDigest ? test::Sha256Hex("other") : std::string());

        ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
        EXPECT_EQ(ReadFileBytes(Target()), Content());
        const std::string log = Log().substr(logBefore);
        if (c.logged == nullptr) {
            EXPECT_EQ(IndexRequests(), indexRequestsBefore);
            EXPECT_EQ(log.find("check by chunk digests"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(std::string("check by chunk digests of Data/Big.bmd: ") + c.logged), std::string::npos)
                << log;
        }
        EXPECT_EQ(FileRequests() > fileRequestsBefore, c.downloaded);
    }
}

}  // namespace
}  // namespace quorvel
