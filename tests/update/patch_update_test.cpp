// Update runs that patch a changed big file from its chunk index: the rebuilt file, the ranges asked
// for, and every fault that must end in the whole download instead.
#include "update/client_updater.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/error_code_print.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/chunk_test_support.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/unix_path.h"
#include "support/update_test_support.h"
#include "update/disk_space.h"
#include "update/patch/chunk_index.h"
#include "update/patch/chunk_index_line.h"
#include "update/patch/patch_plan.h"
#include "update/patch/range_fetch.h"
#include "update/session_options.h"
#include "util/handles.h"
#include "util/stop_signal.h"
#include "util/support_log.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::IndexOf;
using test::kSmallChunks;
using test::HttpResponse;
using test::ManifestLine;
using test::ReadFileBytes;
using test::WriteFileBytes;

std::string Bytes(std::uint32_t seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The old version, and the new one: bytes inserted near the start, a stretch overwritten in the
// middle, more appended.
const std::string& OldVersion() {
    static const std::string old = Bytes(7, 256 * 1024);
    return old;
}

const std::string& NewVersion() {
    static const std::string v2 = [] {
        const std::string& v1 = OldVersion();
        return v1.substr(0, 5000) + Bytes(8, 1000) + v1.substr(5000, 95000) + Bytes(9, 2048) + v1.substr(102048) +
               Bytes(10, 8192);
    }();
    return v2;
}

// "bytes=a-b" as first byte and length.
std::pair<std::uint64_t, std::uint64_t> RangeOf(const std::string& header) {
    const std::size_t dash = header.find('-');
    const std::uint64_t first = std::stoull(header.substr(6, dash - 6));
    const std::uint64_t last = std::stoull(header.substr(dash + 1));
    return {first, last - first + 1};
}

class PatchRun : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(client);
        config.baseUrl = server.Url("/update/");
        config.parallelDownloads = 2;
        indexText = FormatChunkIndex(IndexOf(NewVersion()));
        file = HttpResponse::Ok(NewVersion());
        file.ranges = HttpResponse::Ranges::Exact;
    }

    // Publishes the new version with its index (or `indexDigest` in the manifest instead of the
    // index's own).
    void Publish(std::string indexDigest = {}) {
        const ChunkIndexReference reference{"Data/Big.bmd", indexText.size(),
                                            indexDigest.empty() ? test::Sha256Hex(indexText) : indexDigest};
        server.Serve("/update/manifest.txt",
                     HttpResponse::Ok(ManifestLine("Data/Big.bmd", NewVersion()) + FormatChunkIndexLine(reference)));
        if (serveIndex) server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(indexText));
        server.Serve("/update/Data/Big.bmd", file);
    }

    bool Run() {
        outcome = UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, progress.Callback(), cancel, test::SingleAttemptOptions());
        return outcome.ok();
    }

    // The Range headers of the requests for the file; an empty one for a whole download.
    std::vector<std::string> FileRequests() const {
        std::vector<std::string> ranges;
        for (const auto& request : server.Requests()) {
            if (request.target == "/update/Data/Big.bmd") ranges.push_back(request.Header("Range"));
        }
        return ranges;
    }

    fs::path Target() const { return client / L"Data" / L"Big.bmd"; }

    test::TempDir root;
    fs::path client = root / L"Cliente";
    test::HttpTestServer server;
    LauncherConfig config;
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::string indexText;
    HttpResponse file;
    bool serveIndex = true;
};

TEST_F(PatchRun, AChangedFileIsRebuiltFromItsOldCopyAndTheMissingChunksOnly) {
    WriteFileBytes(Target(), OldVersion());
    Publish();

    ASSERT_TRUE(Run()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());

    // Every range is a run of whole chunks of the new file that the old one lacks, and together
    // they are exactly those chunks.
    const ChunkIndex remote = IndexOf(NewVersion());
    std::set<std::string> old;
    for (const auto& chunk : IndexOf(OldVersion()).chunks) old.insert(chunk.sha256);
    std::map<std::uint64_t, const ChunkRecord*> chunkAt;
    std::uint64_t missing = 0;
    for (std::uint64_t offset = 0; const auto& chunk : remote.chunks) {
        chunkAt[offset] = &chunk;
        if (!old.contains(chunk.sha256)) missing += chunk.length;
        offset += chunk.length;
    }
    std::uint64_t fetched = 0;
    const auto ranges = FileRequests();
    ASSERT_FALSE(ranges.empty());
    for (const std::string& header : ranges) {
        ASSERT_TRUE(header.starts_with("bytes=")) << "a whole download";
        const auto [first, length] = RangeOf(header);
        for (std::uint64_t at = first; at < first + length;) {
            ASSERT_TRUE(chunkAt.contains(at)) << header << " does not start on a chunk";
            EXPECT_FALSE(old.contains(chunkAt[at]->sha256)) << header << " asks for a chunk the old copy holds";
            at += chunkAt[at]->length;
            ASSERT_LE(at, first + length) << header << " ends inside a chunk";
        }
        fetched += length;
    }
    EXPECT_EQ(fetched, missing);
    EXPECT_LT(fetched, NewVersion().size() / 4);
    EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), 1u);
    EXPECT_TRUE(outcome.notes.droppedPatches.empty());

    // The bar counts what was fetched, and the line says how much was reused.
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    const auto starts = progress.StartReports();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].message.find(L"% reaproveitado)"), std::wstring::npos) << starts[0].message.c_str();
}

// The bar counts fetched bytes: a patch that fetches F bytes followed by a whole file of F bytes is
// half way when the second file starts, whatever the patched file's own size.
TEST_F(PatchRun, TheByteTotalCountsWhatIsFetchedNotTheFileSizes) {
    WriteFileBytes(Target(), OldVersion());
    config.parallelDownloads = 1;
    Publish();
    std::uint64_t missing = 0;
    std::set<std::string> old;
    for (const auto& chunk : IndexOf(OldVersion()).chunks) old.insert(chunk.sha256);
    for (const auto& chunk : IndexOf(NewVersion()).chunks) {
        if (!old.contains(chunk.sha256)) missing += chunk.length;
    }
    const std::string small = Bytes(11, static_cast<std::size_t>(missing));
    const ChunkIndexReference reference{"Data/Big.bmd", indexText.size(), test::Sha256Hex(indexText)};
    server.Serve("/update/manifest.txt",
                 HttpResponse::Ok(ManifestLine("Data/Big.bmd", NewVersion()) + FormatChunkIndexLine(reference) +
                                  ManifestLine("Data/Small.bmd", small)));
    server.Serve("/update/Data/Small.bmd", HttpResponse::Ok(small));

    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Small.bmd"), small);
    const auto starts = progress.StartReports();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].percent, 50);
}

TEST_F(PatchRun, ADownloadLeftByAKilledRunIsKeptAndOnlyTheRestFetched) {
    constexpr std::size_t kLeftBehind = 200000;
    WriteFileBytes(Target().native() + L".quorvel.tmp", NewVersion().substr(0, kLeftBehind));
    Publish();

    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    std::uint64_t fetched = 0;
    for (const std::string& header : FileRequests()) {
        ASSERT_TRUE(header.starts_with("bytes=")) << "a whole download";
        fetched += RangeOf(header).second;
    }
    // At most the chunk the interruption cut in two is fetched again.
    EXPECT_LE(fetched, NewVersion().size() - kLeftBehind + kSmallChunks.maxSize);
}

TEST_F(PatchRun, AnUnchangedFileFetchesNoIndex) {
    WriteFileBytes(Target(), NewVersion());
    Publish();

    ASSERT_TRUE(Run());
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}));
}

TEST_F(PatchRun, ANewFileIsDownloadedWholeWithoutItsIndex) {
    Publish();

    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_EQ(FileRequests(), (std::vector<std::string>{""}));
    EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), 0u);
    ASSERT_EQ(outcome.notes.droppedPatches.size(), 1u);
    EXPECT_EQ(outcome.notes.droppedPatches[0].refusal, PatchRefusal::NothingLocal);
}

struct FallbackCase {
    const char* name;
    void (*arrange)(HttpResponse& file, bool& serveIndex, std::string& indexDigest);
    // The patch got as far as its first ranges, which were refused: the whole download follows at
    // once rather than after the other ranges.
    bool rangesRefused;
    // Why the run says it came whole.
    PatchRefusal refusal;
    PatchFailure failure;
    ErrorCode code;
};

void PrintTo(const FallbackCase& fallback, std::ostream* out) { *out << fallback.name; }

class PatchRunFallback : public PatchRun, public testing::WithParamInterface<FallbackCase> {};

TEST_P(PatchRunFallback, EndsWithTheFileDownloadedWholeAndNothingElseWritten) {
    WriteFileBytes(Target(), OldVersion());
    std::string indexDigest;
    GetParam().arrange(file, serveIndex, indexDigest);
    Publish(indexDigest);

    ASSERT_TRUE(Run()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    const auto requests = FileRequests();
    if (GetParam().rangesRefused) {
        // At most the ranges already on their way when the first was refused, one per download,
        // and one whole download. A range given up may still reach the server after the whole
        // download's request (its handle is closed apart), so the order is not held.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_LE(requests.size(), 1u + static_cast<std::size_t>(config.parallelDownloads));
        EXPECT_EQ(std::count(requests.begin(), requests.end(), std::string()), 1);
        for (const std::string& request : requests) {
            EXPECT_TRUE(request.empty() || request.starts_with("bytes=")) << request;
        }
        EXPECT_TRUE(requests.front().starts_with("bytes=")) << requests.front();
    } else {
        EXPECT_EQ(requests, (std::vector<std::string>{""}));
    }
    test::TreeSnapshot tree = test::SnapshotTree(root.path());
    EXPECT_EQ(tree.size(), 3u);  // the client folder, Data and the file
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    ASSERT_EQ(outcome.notes.droppedPatches.size(), 1u);
    const PatchNote& note = outcome.notes.droppedPatches[0];
    EXPECT_EQ(note.path, L"Data/Big.bmd");
    EXPECT_EQ(note.refusal, GetParam().refusal);
    EXPECT_EQ(note.failure, GetParam().failure);
    EXPECT_EQ(note.code, GetParam().code) << ErrorCodeText(note.code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchRunFallback,
    testing::Values(
        FallbackCase{"MissingIndex", [](HttpResponse&, bool& serveIndex, std::string&) { serveIndex = false; }, false,
                     PatchRefusal::IndexUnavailable, PatchFailure::None, HttpStatusCode(404)},
        FallbackCase{"IndexWithAnotherDigest",
                     [](HttpResponse&, bool&, std::string& digest) { digest = std::string(64, 'a'); }, false,
                     PatchRefusal::IndexUnavailable, PatchFailure::None, {}},
        FallbackCase{"ServerIgnoringRange",
                     [](HttpResponse& file, bool&, std::string&) { file.ranges = HttpResponse::Ranges::None; }, true,
                     PatchRefusal::None, PatchFailure::Fetch, HttpStatusCode(200)},
        FallbackCase{"WrongContentRange", [](HttpResponse& file, bool&, std::string&) { file.contentRangeShift = 1; },
                     true, PatchRefusal::None, PatchFailure::Fetch, HttpStatusCode(206)},
        FallbackCase{"TamperedChunk", [](HttpResponse& file, bool&, std::string&) { file.tamperRanges = true; }, true,
                     PatchRefusal::None, PatchFailure::Fetch, WindowsCode(ERROR_INVALID_DATA)}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Waits of 100, 200 and 400 ms within a budget of 5 s: a fault retried as a passing one shows as
// more range requests than the run allows, without the test waiting long for it.
HttpSessionOptions RetryingOptions() {
    HttpSessionOptions options = UpdateSessionOptions();
    options.retry.waits = {100ms, 200ms, 400ms};
    options.retry.spread = RetrySpread::None;
    options.retry.budget = 5s;
    return options;
}

// The file whole as published, and its ranged answers with the fault.
HttpResponse WithRangeFault(const HttpResponse& file, HttpResponse ranged) {
    HttpResponse whole = file;
    whole.forRanges = std::make_shared<const HttpResponse>(std::move(ranged));
    return whole;
}

struct RangeFaultCase {
    const char* name;
    HttpResponse (*ranged)(const HttpResponse& exact);  // what a range request gets
    // A passing failure (asked again until the run gives up on ranges), or a final one.
    bool passing;
    ErrorCode code;
};

void PrintTo(const RangeFaultCase& value, std::ostream* out) { *out << value.name; }

class PatchRunRangeFault : public PatchRun, public testing::WithParamInterface<RangeFaultCase> {};

// Whatever goes wrong with its ranges, the file comes whole soon after: a fault the answer itself
// shows is not asked again, a passing one only until the run has seen kFailedRangesBeforeWhole
// failed attempts. Each failed attempt, and the giving up, is in the log.
TEST_P(PatchRunRangeFault, EndsThePatchSoonAndTheFileComesWhole) {
    const RangeFaultCase& fault = GetParam();
    WriteFileBytes(Target(), OldVersion());
    server.ServeConcurrently();
    std::mutex mutex;
    std::vector<Clock::time_point> rangeTimes;
    std::optional<Clock::time_point> wholeTime;
    HttpResponse ranged = fault.ranged(file);
    ranged.onRequest = [&] {
        std::lock_guard lock(mutex);
        rangeTimes.push_back(Clock::now());
    };
    file.onRequest = [&] {
        std::lock_guard lock(mutex);
        wholeTime = Clock::now();
    };
    file = WithRangeFault(file, ranged);
    Publish();
    SupportLog supportLog(root / L"logs", {});
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, RetryingOptions());
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    const auto requests = FileRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back(), "") << "the whole download comes last";
    const std::size_t ranges = requests.size() - 1;
    for (std::size_t i = 0; i < ranges; ++i) EXPECT_TRUE(requests[i].starts_with("bytes=")) << requests[i];
    if (fault.passing) {
        // Up to the run's count of failed attempts, and a range of the file already on its way then.
        EXPECT_GE(ranges, static_cast<std::size_t>(kFailedRangesBeforeWhole));
        EXPECT_LE(ranges, static_cast<std::size_t>(kFailedRangesBeforeWhole + kMaxRangesInFlight - 1));
    } else {
        EXPECT_LE(ranges, static_cast<std::size_t>(kMaxRangesInFlight)) << "a final fault was asked again";
    }
    ASSERT_EQ(outcome.notes.droppedPatches.size(), 1u);
    EXPECT_EQ(outcome.notes.droppedPatches[0].failure, PatchFailure::Fetch);
    EXPECT_EQ(outcome.notes.droppedPatches[0].code, fault.code) << ErrorCodeText(outcome.notes.droppedPatches[0].code);

    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(rangeTimes.empty());
        ASSERT_TRUE(wholeTime.has_value());
        const auto took = std::chrono::duration<double>(*wholeTime - rangeTimes.front()).count();
        std::printf("%s: the whole download %.2f s after the first range, %zu ranges asked\n", fault.name, took, ranges);
        EXPECT_LT(took, 5.0);
    }
    const std::string log = ReadFileBytes(supportLog.path());
    EXPECT_NE(log.find("file Data/Big.bmd: range "), std::string::npos) << log;
    EXPECT_NE(log.find("patch of Data/Big.bmd dropped: Fetch, " + ErrorCodeText(fault.code)), std::string::npos) << log;
    EXPECT_NE(log.find("file Data/Big.bmd: downloaded whole, " + std::to_string(NewVersion().size()) +
                       " bytes, its patch dropped: Fetch"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no further file is patched") != std::string::npos, fault.passing) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchRunRangeFault,
    testing::Values(
        RangeFaultCase{"BodyAndLengthShortOfTheContentRange",
                       [](const HttpResponse& exact) {
                           HttpResponse ranged = exact;
                           ranged.rangeLengthShift = -10;
                           return ranged;
                       },
                       false, HttpStatusCode(206)},
        RangeFaultCase{"BodyAndLengthBeyondTheContentRange",
                       [](const HttpResponse& exact) {
                           HttpResponse ranged = exact;
                           ranged.rangeLengthShift = 10;
                           return ranged;
                       },
                       false, HttpStatusCode(206)},
        RangeFaultCase{"ConnectionDroppedInEveryRange",
                       [](const HttpResponse& exact) {
                           HttpResponse ranged = exact;
                           ranged.bodyLimit = 100;
                           return ranged;
                       },
                       true, WindowsCode(ERROR_HANDLE_EOF)},
        RangeFaultCase{"ServiceUnavailableWithRetryAfterOnEveryRange",
                       [](const HttpResponse&) { return HttpResponse::RetryAfter(503, 1); }, true,
                       HttpStatusCode(503)}),
    [](const testing::TestParamInfo<RangeFaultCase>& info) { return std::string(info.param.name); });

// A site whose ranges all fail costs a run a few attempts, not one patch per changed file: after
// kFailedRangesBeforeWhole failed attempts the files still to start come whole without asking.
TEST_F(PatchRun, AfterThreeFailedRangesTheRestOfTheRunDownloadsWhole) {
    constexpr int kFiles = 8;
    server.ServeConcurrently();
    HttpResponse ranged = file;
    ranged.rangeLengthShift = -10;
    const HttpResponse whole = WithRangeFault(file, ranged);
    const ChunkIndexReference reference{"", indexText.size(), test::Sha256Hex(indexText)};
    std::string manifest;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "Data/F" + std::to_string(i) + ".bmd";
        WriteFileBytes(client / fs::path(Utf8ToWide(name)), OldVersion());
        ChunkIndexReference line = reference;
        line.path = name;
        manifest += ManifestLine(name, NewVersion()) + FormatChunkIndexLine(line);
        server.Serve("/update/" + name + ".quorvel-chunks", HttpResponse::Ok(indexText));
        server.Serve("/update/" + name, whole);
    }
    server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
    SupportLog supportLog(root / L"logs", {});
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, RetryingOptions());
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    std::size_t ranges = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "Data/F" + std::to_string(i) + ".bmd";
        EXPECT_EQ(ReadFileBytes(client / fs::path(Utf8ToWide(name))), NewVersion()) << name;
        for (const auto& asked : server.Requests()) {
            if (asked.target == "/update/" + name && !asked.Header("Range").empty()) ++ranges;
        }
    }
    // Until the count is reached, each download in flight may have its ranges out.
    const int mostTried = kFailedRangesBeforeWhole - 1 + config.parallelDownloads;
    EXPECT_GE(ranges, static_cast<std::size_t>(kFailedRangesBeforeWhole));
    EXPECT_LE(ranges, static_cast<std::size_t>(mostTried * kMaxRangesInFlight));
    std::size_t failed = 0;
    std::size_t notTried = 0;
    for (const PatchNote& note : outcome.notes.droppedPatches) {
        if (note.failure == PatchFailure::Fetch) ++failed;
        if (note.refusal == PatchRefusal::RangesFailed) ++notTried;
    }
    EXPECT_EQ(failed + notTried, static_cast<std::size_t>(kFiles));
    EXPECT_LE(failed, static_cast<std::size_t>(mostTried));
    const std::string log = ReadFileBytes(supportLog.path());
    EXPECT_NE(log.find("no further file is patched"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped: RangesFailed"), std::string::npos) << log;
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// The support log tells each file's way through a run, so an operator sees what a player's
// update did without asking: patched and how much was reused, whole and why (no index, its patch
// refused or dropped), from the mirror after the primary failed, and each retry with its cause.
TEST(PatchRunLog, TheSupportLogNamesEachFilesWay) {
    test::TempDir root;
    const fs::path client = root / L"Cliente";
    test::HttpTestServer primary;
    test::HttpTestServer mirror;
    primary.ServeConcurrently();
    const UpdateSources sources{primary.Url("/update/"), mirror.Url("/update/"), {}};
    const std::string index = FormatChunkIndex(IndexOf(NewVersion()));
    const std::string plain = Bytes(31, 5000);
    const std::string retried = Bytes(32, 6000);
    const std::string mirrored = Bytes(33, 7000);
    std::string manifest;
    // Patched, and patched with its ranges tampered with: the file comes whole.
    for (const char* name : {"Data/Big.bmd", "Data/Dropped.bmd"}) {
        WriteFileBytes(client / fs::path(Utf8ToWide(name)), OldVersion());
        manifest += ManifestLine(name, NewVersion()) +
                    FormatChunkIndexLine(ChunkIndexReference{name, index.size(), test::Sha256Hex(index)});
        primary.Serve(std::string("/update/") + name + ".quorvel-chunks", HttpResponse::Ok(index));
        HttpResponse file = HttpResponse::Ok(NewVersion());
        file.ranges = HttpResponse::Ranges::Exact;
        file.tamperRanges = std::string_view(name) == "Data/Dropped.bmd";
        primary.Serve(std::string("/update/") + name, file);
    }
    // An index, and no old copy to take chunks from.
    manifest += ManifestLine("Data/New.bmd", NewVersion()) +
                FormatChunkIndexLine(ChunkIndexReference{"Data/New.bmd", index.size(), test::Sha256Hex(index)});
    primary.Serve("/update/Data/New.bmd.quorvel-chunks", HttpResponse::Ok(index));
    primary.Serve("/update/Data/New.bmd", HttpResponse::Ok(NewVersion()));
    manifest += ManifestLine("Data/Plain.bmd", plain) + ManifestLine("Data/Retried.bmd", retried) +
                ManifestLine("Data/Mirrored.bmd", mirrored);
    primary.Serve("/update/Data/Plain.bmd", HttpResponse::Ok(plain));
    primary.Serve("/update/Data/Retried.bmd",
                  std::vector<HttpResponse>{HttpResponse::Status(503), HttpResponse::Ok(retried)});
    primary.Serve("/update/Data/Mirrored.bmd", HttpResponse::Status(404));
    mirror.Serve("/update/Data/Mirrored.bmd", HttpResponse::Ok(mirrored));
    primary.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
    SupportLog supportLog(root / L"logs", {});
    LauncherConfig config;
    config.baseUrl = sources.primaryBaseUrl;
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;
    StopSignal cancel;

    const UpdateOutcome outcome = UpdateClient(client, request, sources, {}, cancel, RetryingOptions());
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    const std::string log = ReadFileBytes(supportLog.path());
    const std::string primaryUrl = WideToUtf8(primary.Url("/update/"));
    const std::string size = std::to_string(NewVersion().size());
    for (const std::string& expected : std::vector<std::string>{
             "file Data/Big.bmd: patched, ",
             "file Data/Dropped.bmd: downloaded whole, " + size + " bytes, its patch dropped: Fetch, Windows 13",
             "patch of Data/New.bmd dropped: NothingLocal",
             "file Data/New.bmd: downloaded whole, " + size + " bytes, its patch refused: NothingLocal",
             "file Data/Plain.bmd: downloaded whole, 5000 bytes\r\n",
             "file Data/Retried.bmd: HTTP 503 from " + primaryUrl + "Data/Retried.bmd, trying again in 0.10 s",
             "file Data/Retried.bmd: downloaded whole, 6000 bytes, after 1 retry",
             "file Data/Mirrored.bmd: not delivered by " + primaryUrl + "Data/Mirrored.bmd: Download, HTTP 404",
             "file Data/Mirrored.bmd: downloaded whole from the mirror " + WideToUtf8(mirror.Url("/update/")) +
                 ", 7000 bytes"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
    // The patched line names the share its old copy gave and what was fetched.
    const std::size_t patched = log.find("file Data/Big.bmd: patched, ");
    ASSERT_NE(patched, std::string::npos);
    const std::string line = log.substr(patched, log.find('\n', patched) - patched);
    EXPECT_NE(line.find(" % reused, "), std::string::npos) << line;
    EXPECT_NE(line.find(" bytes in "), std::string::npos) << line;
}

// A write that finds the volume full ends the run naming the full disk, and nothing more is fetched
// for it: neither the whole download after a patch nor the mirror after the primary, which would
// meet the same disk. The download file is a link to /dev/full on the Linux side, which refuses
// every write as a full volume does, while the free-space check before the run sees room enough.
TEST(FullDiskRun, AWriteThatFindsTheVolumeFullEndsTheRunWithoutAnotherDownload) {
    for (const bool patched : {false, true}) {
        SCOPED_TRACE(patched ? "patched" : "downloaded whole");
        test::TempDir root;
        const fs::path client = root / L"Cliente";
        const fs::path target = client / L"Data" / L"Big.bmd";
        test::HttpTestServer primary;
        test::HttpTestServer mirror;
        const UpdateSources sources{primary.Url("/update/"), mirror.Url("/update/"), {}};
        const std::string index = FormatChunkIndex(IndexOf(NewVersion()));
        std::string manifest = ManifestLine("Data/Big.bmd", NewVersion());
        if (patched) {
            manifest += FormatChunkIndexLine(ChunkIndexReference{"Data/Big.bmd", index.size(), test::Sha256Hex(index)});
        }
        primary.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
        primary.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(index));
        HttpResponse file = HttpResponse::Ok(NewVersion());
        file.ranges = HttpResponse::Ranges::Exact;
        primary.Serve("/update/Data/Big.bmd", file);
        mirror.Serve("/update/Data/Big.bmd", file);
        WriteFileBytes(target, OldVersion());
        const fs::path download = target.native() + L".quorvel.tmp";
        test::UnixSymlink full(download, "/dev/full");
        ASSERT_TRUE(full.ok());
        LauncherConfig config;
        config.baseUrl = sources.primaryBaseUrl;
        StopSignal cancel;

        const UpdateOutcome outcome = UpdateClient(client, UpdateRequestOf(config), sources, {}, cancel, RetryingOptions());
        full.Remove();
        EXPECT_EQ(outcome.failure, UpdateFailure::DiskSpace) << WideToUtf8(outcome.message);
        EXPECT_EQ(outcome.message, L"Disco cheio: nao foi possivel gravar Data/Big.bmd.");
        EXPECT_EQ(outcome.subject, VolumeNameOf(target.parent_path()));
        EXPECT_TRUE(outcome.code == WindowsCode(ERROR_DISK_FULL) || outcome.code == WindowsCode(ERROR_HANDLE_DISK_FULL))
            << ErrorCodeText(outcome.code);
        EXPECT_EQ(ReadFileBytes(target), OldVersion());
        // The patch writes its old chunks before it asks for a range.
        EXPECT_EQ(primary.CountRequests("/update/Data/Big.bmd"), patched ? 0u : 1u);
        EXPECT_EQ(primary.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), patched ? 1u : 0u);
        EXPECT_EQ(mirror.CountRequests("/update/Data/Big.bmd"), 0u);
        EXPECT_TRUE(outcome.notes.droppedPatches.empty()) << "no patch dropped for a whole download";
    }
}

// The process's highest working set so far.
std::uint64_t PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.PeakWorkingSetSize : 0;
}

struct HostileIndexCase {
    const char* name;
    ChunkParameters parameters;  // the index's chunk sizes
    std::uint64_t oldCopyBytes;  // a sparse old copy of this size; 0 for the small real one
};

void PrintTo(const HostileIndexCase& value, std::ostream* out) { *out << value.name; }

class PatchRunHostileIndex : public PatchRun, public testing::WithParamInterface<HostileIndexCase> {};

// An index whose chunk sizes would make the player's copy into millions of records is never acted
// on: the file comes whole, and the run's memory does not grow with the copy.
TEST_P(PatchRunHostileIndex, MeansTheWholeDownloadWithoutChunkingTheOldCopy) {
    const HostileIndexCase& hostile = GetParam();
    if (hostile.oldCopyBytes == 0) {
        WriteFileBytes(Target(), OldVersion());
    } else {
        test::WriteZeroFile(Target(), hostile.oldCopyBytes);
    }
    indexText = FormatChunkIndex(IndexOf(NewVersion(), hostile.parameters));
    Publish();
    const std::uint64_t peakBefore = PeakWorkingSet();

    ASSERT_TRUE(Run()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_EQ(FileRequests(), (std::vector<std::string>{""}));
    EXPECT_LT(PeakWorkingSet(), peakBefore + 32u * 1024 * 1024);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchRunHostileIndex,
    testing::Values(
        // Refused by the index's own rules.
        HostileIndexCase{"TinyChunks", ChunkParameters{256, 512, 1024}, 0},
        HostileIndexCase{"TinyChunksOverABigCopy", ChunkParameters{256, 512, 1024}, 3ull * 1024 * 1024 * 1024},
        // Sizes an index may name, over a copy too big for them: refused before it is read.
        HostileIndexCase{"SmallestChunksOverABigCopy", kSmallestIndexChunks, 2ull * 1024 * 1024 * 1024}),
    [](const testing::TestParamInfo<HostileIndexCase>& info) { return std::string(info.param.name); });

// The support log names each patch that was dropped, and why.
TEST_F(PatchRun, TheSupportLogNamesADroppedPatchWithItsStepAndCode) {
    WriteFileBytes(Target(), OldVersion());
    file.tamperRanges = true;
    Publish();
    SupportLog supportLog(root / L"logs", {});
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, test::SingleAttemptOptions());
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    const std::string log = ReadFileBytes(supportLog.path());
    EXPECT_NE(log.find("patch of Data/Big.bmd dropped: Fetch, Windows 13"), std::string::npos) << log;
}

TEST_F(PatchRun, ACancelMidPatchKeepsTheOldFileAndLeavesNoDownloadFile) {
    WriteFileBytes(Target(), OldVersion());
    config.parallelDownloads = 1;
    file.onRequest = [this] { cancel.Set(); };
    Publish();

    EXPECT_FALSE(Run());
    EXPECT_EQ(outcome.failure, UpdateFailure::Cancelled);
    EXPECT_EQ(ReadFileBytes(Target()), OldVersion());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    for (const std::string& header : FileRequests()) EXPECT_TRUE(header.starts_with("bytes=")) << header;
}

// Holds every answer it is put on until `count` requests have arrived (or ten seconds passed), so
// answers that go out at all prove that many requests were open at once.
class Meeting {
public:
    explicit Meeting(std::size_t count) : state_(std::make_shared<State>()) { state_->count = count; }

    HttpResponse Hold(HttpResponse response) const {
        const auto previous = response.onRequest;
        response.onRequest = [state = state_, previous] {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->arrived;
            state->changed.notify_all();
            if (!state->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return state->arrived >= state->count; })) {
                ++state->missed;
            }
            lock.unlock();
            if (previous) previous();
        };
        return response;
    }

    // Answers that went out without the others having arrived.
    std::size_t Missed() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->missed;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
        std::size_t arrived = 0;
        std::size_t missed = 0;
    };
    std::shared_ptr<State> state_;
};

std::size_t PlannedRanges() {
    const ChunkIndex old = IndexOf(OldVersion());
    return MakePatchPlan(IndexOf(NewVersion()), {{&old, false}}).fetchCount;
}

TEST_F(PatchRun, TheMissingRangesOfOneFileAreFetchedSideBySide) {
    ASSERT_GE(PlannedRanges(), 3u);
    WriteFileBytes(Target(), OldVersion());
    config.parallelDownloads = 3;
    server.ServeConcurrently();
    const Meeting meeting(2);
    file = meeting.Hold(file);
    Publish();

    ASSERT_TRUE(Run()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    EXPECT_EQ(meeting.Missed(), 0u) << "fewer than two ranges were open at once";
    const auto requests = FileRequests();
    EXPECT_EQ(requests.size(), PlannedRanges());
    for (const std::string& header : requests) EXPECT_TRUE(header.starts_with("bytes=")) << header;
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

TEST_F(PatchRun, OneBadRangeAmongParallelOnesEndsTheOthersAndTheFileComesWhole) {
    ASSERT_GE(PlannedRanges(), 3u);
    WriteFileBytes(Target(), OldVersion());
    config.parallelDownloads = 2;
    server.ServeConcurrently();
    // The first two ranges are open together; one is tampered with, the other held until the test
    // ends, so the run can only finish early if the bad range ended the held one.
    const Meeting meeting(2);
    HttpResponse tampered = file;
    tampered.tamperRanges = true;
    auto released = std::make_shared<std::atomic<bool>>(false);
    test::Gate gate;
    HttpResponse held = gate.Hold(file);
    held.onRequest = [hold = held.onRequest, released] {
        hold();
        *released = true;
    };
    const ChunkIndexReference reference{"Data/Big.bmd", indexText.size(), test::Sha256Hex(indexText)};
    server.Serve("/update/manifest.txt",
                 HttpResponse::Ok(ManifestLine("Data/Big.bmd", NewVersion()) + FormatChunkIndexLine(reference)));
    server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(indexText));
    server.Serve("/update/Data/Big.bmd",
                 std::vector<HttpResponse>{meeting.Hold(tampered), meeting.Hold(held), meeting.Hold(file)});

    ASSERT_TRUE(Run()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_FALSE(released->load()) << "the held range was not ended by the bad one";
    gate.Open();
    EXPECT_EQ(meeting.Missed(), 0u);
    EXPECT_EQ(ReadFileBytes(Target()), NewVersion());
    const auto requests = FileRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("bytes=")) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("bytes=")) << requests[1];
    EXPECT_EQ(requests[2], "");
    EXPECT_EQ(test::SnapshotTree(root.path()).size(), 3u);  // the client folder, Data and the file
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

TEST_F(PatchRun, ACancelWhileTheOldCopyIsChunkedKeepsItAndWritesNothing) {
    // Several MiB with the small chunks, so the chunking has many pieces to stop between.
    const std::string old = Bytes(21, 6 * 1024 * 1024);
    const std::string changed = old.substr(0, 3000000) + Bytes(22, 5000) + old.substr(3000000);
    WriteFileBytes(Target(), old);
    const std::string index = FormatChunkIndex(IndexOf(changed));
    const ChunkIndexReference reference{"Data/Big.bmd", index.size(), test::Sha256Hex(index)};
    server.Serve("/update/manifest.txt",
                 HttpResponse::Ok(ManifestLine("Data/Big.bmd", changed) + FormatChunkIndexLine(reference)));
    server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(index));
    file.body = changed;
    server.Serve("/update/Data/Big.bmd", file);
    const auto callback = [this, log = progress.Callback()](const UpdateProgress& report) {
        log(report);
        if (report.message.starts_with(L"Comparando com a versao local")) cancel.Set();
    };

    outcome = UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, callback, cancel, test::SingleAttemptOptions());
    EXPECT_EQ(outcome.failure, UpdateFailure::Cancelled);
    EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), 1u) << "the cancel came before the chunking";
    EXPECT_TRUE(FileRequests().empty());
    EXPECT_TRUE(ReadFileBytes(Target()) == old);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    EXPECT_EQ(test::SnapshotTree(root.path()).size(), 3u);
}

TEST(PatchRunOverHttps, NginxServesTheMissingChunksAsRanges) {
    test::TempDir root;
    const fs::path client = root / L"Cliente";
    const fs::path site = root / L"site";
    const std::string indexText = FormatChunkIndex(IndexOf(NewVersion()));
    const ChunkIndexReference reference{"Data/Big.bmd", indexText.size(), test::Sha256Hex(indexText)};
    WriteFileBytes(site / L"update" / L"manifest.txt",
                   ManifestLine("Data/Big.bmd", NewVersion()) + FormatChunkIndexLine(reference));
    WriteFileBytes(site / L"update" / L"Data" / L"Big.bmd", NewVersion());
    WriteFileBytes(site / L"update" / L"Data" / L"Big.bmd.quorvel-chunks", indexText);
    WriteFileBytes(client / L"Data" / L"Big.bmd", OldVersion());

    test::TlsSite tls(site);
    ASSERT_TRUE(tls.ok());
    LauncherConfig config;
    config.baseUrl = tls.Url(L"/update/");
    test::ProgressLog progress;
    StopSignal cancel;
    const UpdateOutcome outcome =
        UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, progress.Callback(), cancel, test::SingleAttemptOptions());
    ASSERT_TRUE(outcome.ok()) << std::string(outcome.message.begin(), outcome.message.end());
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.bmd"), NewVersion());
    std::size_t ranged = 0;
    for (const auto& request : tls.Requests()) {
        if (request.target != "/update/Data/Big.bmd") continue;
        EXPECT_EQ(request.status, 206);
        ++ranged;
    }
    EXPECT_GT(ranged, 0u);
}

}  // namespace
}  // namespace quorvel
