// Whole downloads of big files as ranged pieces, through whole runs with the piece and split sizes
// lowered: a server without validators, a piece that breaks off, a server that ignores ranges, and
// a file that changes between two pieces; then the pieces side by side over the run's free
// download slots (a file's tail split over slots that fall idle, wrong pieces, a cancel and what
// the next run takes up).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_run_fixture.h"
#include "support/update_test_support.h"
#include "support/wait_for.h"
#include "update/client_updater.h"
#include "update/kept_download.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::PatternBytes;
using test::ReadFileBytes;

constexpr std::uint64_t kPiece = 65536;

const std::string kTarget = "/update/Data/Big.pak";

// A static site: exact ranges, and no validators unless asked for.
HttpResponse ExactSite(std::string body, bool validators = false) {
    HttpResponse response = HttpResponse::Ok(std::move(body));
    response.ranges = HttpResponse::Ranges::Exact;
    if (!validators) response.etag.clear();
    return response;
}

// Ranges asked for `target`, in the order the server took them; "" for a whole request.
std::vector<std::string> RangesOf(const test::HttpTestServer& server, const std::string& target = kTarget) {
    std::vector<std::string> ranges;
    for (const test::HttpRequestRecord& record : server.Requests()) {
        if (record.target == target) ranges.push_back(record.Header("Range"));
    }
    return ranges;
}

class PiecedDownloadRun : public test::UpdateRunFixture {
protected:
    void SetUp() override {
        UpdateRunFixture::SetUp();
        request.downloadPieceBytes = kPiece;
        server.Serve("/update/manifest.txt", HttpResponse::Ok(test::ManifestLine("Data/Big.pak", content)));
    }

    bool Run(const HttpSessionOptions& options = test::SingleAttemptOptions()) { return RunUpdate(request, options); }

    std::vector<std::string> RangesAsked() const { return RangesOf(server); }

    // Three full pieces and a short one.
    const std::string content = PatternBytes(3 * kPiece + 1000);
};

TEST_F(PiecedDownloadRun, AFileAboveThePieceSizeComesAsPiecesFromAServerWithoutValidators) {
    server.Serve("/update/Data/Big.pak", ExactSite(content));
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), content);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607",
                                                       "bytes=196608-197607"}));
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

TEST_F(PiecedDownloadRun, APieceThatBreaksOffIsAskedOnlyForWhatItLacks) {
    HttpResponse cut = ExactSite(content);
    cut.bodyLimit = 20000;
    // The first piece breaks off, the transfer's own retry of it is stopped, and the request for the
    // rest breaks off again.
    cut.cutAnswers = 3;
    server.Serve("/update/Data/Big.pak", cut);
    HttpSessionOptions options = test::SingleAttemptOptions();
    options.retry.waits = {10ms};
    options.retry.budget = 10s;
    ASSERT_TRUE(Run(options)) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), content);
    const std::vector<std::string> asked = RangesAsked();
    // Each broken request is followed by the transfer's own retry, stopped as soon as its answer
    // would start the piece over, then by the request for the rest.
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 5),
              (std::vector<std::string>{"bytes=0-65535", "bytes=0-65535", "bytes=20000-65535", "bytes=20000-65535",
                                        "bytes=40000-65535"}));
    EXPECT_NE(std::find(asked.begin(), asked.end(), "bytes=20000-65535"), asked.end()) << testing::PrintToString(asked);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "bytes=40000-65535"), asked.end()) << testing::PrintToString(asked);
    EXPECT_EQ(asked.back(), "bytes=196608-197607");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

TEST_F(PiecedDownloadRun, AServerThatIgnoresRangesGetsTheSingleRequest) {
    HttpResponse whole = HttpResponse::Ok(content);
    server.Serve("/update/Data/Big.pak", whole);
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), content);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"bytes=0-65535", ""}));
}

TEST_F(PiecedDownloadRun, PiecesOfTwoVersionsOfTheFileNeverPass) {
    std::string changed = content;
    changed[2 * kPiece + 5] ^= 0x20;
    test::WriteFileBytes(client / L"Data" / L"Big.pak", "old");
    server.Serve("/update/Data/Big.pak", std::vector<HttpResponse>{ExactSite(content), ExactSite(changed)});
    EXPECT_FALSE(Run());
    EXPECT_EQ(outcome.failure, UpdateFailure::DigestMismatch);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), "old");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// --- side by side ---------------------------------------------------------------------------------

constexpr std::uint64_t kKiB = 1024;

// The answers of one target in flight at once, as the server sees them: its whole requests (no
// Range) and its ranges apart.
struct InFlight {
    std::mutex mutex;
    int whole = 0;
    int ranges = 0;
    int mostRanges = 0;
    int mostRangesWithWholeOpen = 0;  // ranges at once while a whole request was still answered

    void Began(bool ranged) {
        std::lock_guard lock(mutex);
        (ranged ? ranges : whole) += 1;
        mostRanges = std::max(mostRanges, ranges);
        if (whole > 0) mostRangesWithWholeOpen = std::max(mostRangesWithWholeOpen, ranges);
    }
    void Ended(bool ranged) {
        std::lock_guard lock(mutex);
        (ranged ? ranges : whole) -= 1;
    }
};

// `response` for whole requests and its own copy for ranges, both counted into `flight`.
HttpResponse Counted(HttpResponse response, InFlight& flight) {
    auto ranged = std::make_shared<HttpResponse>(response);
    ranged->onRequest = [&flight] { flight.Began(true); };
    ranged->afterAnswer = [&flight] { flight.Ended(true); };
    response.onRequest = [&flight] { flight.Began(false); };
    response.afterAnswer = [&flight] { flight.Ended(false); };
    response.forRanges = std::move(ranged);
    return response;
}

// Sent a little at a time, so that the streams of one file overlap.
HttpResponse Trickled(HttpResponse response, std::size_t bytes = 16 * kKiB) {
    response.trickleBytes = bytes;
    response.trickleInterval = 10ms;
    return response;
}

// "bytes=FIRST-LAST" as the span [FIRST, LAST + 1); nothing for anything else.
std::optional<FileSpan> SpanOf(const std::string& range) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2) return std::nullopt;
    return FileSpan{first, last + 1};
}

class SideBySidePieces : public test::UpdateRunFixture {
protected:
    void SetUp() override {
        server.ServeConcurrently();
        UpdateRunFixture::SetUp();
        request.parallelDownloads = 4;
        request.downloadPieceBytes = 4 * kKiB * kKiB;
        request.downloadSplitBytes = 32 * kKiB;
        Publish({{"Data/Big.pak", content}});
    }

    void Publish(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string manifest;
        for (const auto& [path, bytes] : files) manifest += test::ManifestLine(path, bytes);
        server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
    }

    bool Run(const HttpSessionOptions& options = test::SingleAttemptOptions()) {
        progress = test::ProgressLog{};
        outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, options);
        return outcome.ok();
    }

    std::size_t WholeRequests() const {
        const std::vector<std::string> asked = RangesOf(server);
        return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), ""));
    }

    fs::path Target() const { return client / L"Data" / L"Big.pak"; }
    fs::path Download() const { return Target().native() + L".quorvel.tmp"; }
    fs::path Record() const { return Download().native() + L".quorvel.tmp"; }

    // Eight 64 KiB pieces and an odd end.
    const std::string content = PatternBytes(8 * 64 * kKiB + 777);
    // The cases set it themselves, from the server's side.
    StopSignal cancel;
    InFlight flight;
};

struct SideBySideCase {
    const char* name;
    std::uint64_t pieceBytes;
    std::uint64_t splitBytes;
    int parallel;
    bool validators;
};
void PrintTo(const SideBySideCase& value, std::ostream* out) { *out << value.name; }

class SideBySideFile : public SideBySidePieces, public testing::WithParamInterface<SideBySideCase> {};

TEST_P(SideBySideFile, ArrivesRightWithSeveralOfItsRequestsAtOnce) {
    const SideBySideCase& c = GetParam();
    request.downloadPieceBytes = c.pieceBytes;
    request.downloadSplitBytes = c.splitBytes;
    request.parallelDownloads = c.parallel;
    server.Serve(kTarget, Counted(Trickled(ExactSite(content, c.validators)), flight));

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_TRUE(ReadFileBytes(Target()) == content);
    EXPECT_GE(flight.mostRanges, 2) << testing::PrintToString(RangesOf(server));
    EXPECT_LE(RangesOf(server).size(), 16u) << "no piece is asked for again and again";
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideBySideFile,
    testing::Values(
        // Above the piece size: the pieces go out at once over the free slots, unsplit.
        SideBySideCase{"PiecesOfAFileAboveThePieceSize", 64 * kKiB, 1024 * kKiB, 4, false},
        // One whole request, split over the free slots once the server has served a range.
        SideBySideCase{"AWholeRequestSplitOverTheFreeSlots", 4096 * kKiB, 32 * kKiB, 4, false},
        SideBySideCase{"PiecesSplitFurtherWithValidators", 128 * kKiB, 32 * kKiB, 3, true}),
    quorvel::test::CaseName());

// The link a player knows: one big file among small ones. Once no small file is left to start, its
// tail is split over the slots they leave.
TEST_F(SideBySidePieces, ABigFilesTailIsSplitOverTheSlotsThatFallIdle) {
    request.parallelDownloads = 3;
    const std::vector<std::string> small = {PatternBytes(2000), PatternBytes(3000), PatternBytes(4000)};
    Publish({{"Data/Big.pak", content}, {"a.txt", small[0]}, {"b.txt", small[1]}, {"c.txt", small[2]}});
    server.Serve(kTarget, Counted(Trickled(ExactSite(content), 8 * kKiB), flight));
    server.Serve("/update/a.txt", HttpResponse::Ok(small[0]));
    server.Serve("/update/b.txt", HttpResponse::Ok(small[1]));
    server.Serve("/update/c.txt", HttpResponse::Ok(small[2]));

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_TRUE(ReadFileBytes(Target()) == content);
    EXPECT_EQ(ReadFileBytes(client / L"c.txt"), small[2]);
    const std::vector<std::string> asked = RangesOf(server);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "") << "the file starts as one whole request";
    EXPECT_EQ(WholeRequests(), 1u);
    EXPECT_GE(flight.mostRangesWithWholeOpen, 2) << testing::PrintToString(asked);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// A piece whose answer breaks off asks only for what it lacks; the others go on meanwhile.
TEST_F(SideBySidePieces, APieceThatBreaksOffIsAskedAgainOnlyForWhatItLacks) {
    request.parallelDownloads = 2;
    request.downloadPieceBytes = 64 * kKiB;
    request.downloadSplitBytes = 1024 * kKiB;
    HttpResponse site = ExactSite(content);
    // The first answer (the first piece, asked before any other) breaks off.
    site.bodyLimit = 20000;
    site.cutAnswers = 1;
    server.Serve(kTarget, site);
    HttpSessionOptions options = test::SingleAttemptOptions();
    options.retry.waits = {10ms};
    options.retry.budget = 10s;

    ASSERT_TRUE(Run(options)) << testing::PrintToString(outcome.message);
    EXPECT_TRUE(ReadFileBytes(Target()) == content);
    std::vector<std::string> asked = RangesOf(server);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "bytes=0-65535");
    // The piece once more from the transfer's own retry, stopped at its first byte, then its rest;
    // every other piece once.
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected = {"bytes=0-65535", "bytes=0-65535", "bytes=20000-65535"};
    for (std::uint64_t first = 64 * kKiB; first < content.size(); first += 64 * kKiB) {
        const std::uint64_t last = std::min<std::uint64_t>(first + 64 * kKiB, content.size()) - 1;
        expected.push_back("bytes=" + std::to_string(first) + "-" + std::to_string(last));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// A server that does not serve ranges gets the single request, and one that says it does but answers
// whole gets one range to try it; the file comes from the whole answer either way.
struct NoRangesCase {
    const char* name;
    HttpResponse::Ranges ranges;
    std::size_t rangesAsked;
};
void PrintTo(const NoRangesCase& value, std::ostream* out) { *out << value.name; }

class SideBySideNoRanges : public SideBySidePieces, public testing::WithParamInterface<NoRangesCase> {};

TEST_P(SideBySideNoRanges, GetsTheSingleRequest) {
    HttpResponse site = HttpResponse::Ok(content);
    site.ranges = GetParam().ranges;
    // Slow enough that the try of a range is answered long before the whole answer is in.
    server.Serve(kTarget, Trickled(site, 8 * kKiB));

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_TRUE(ReadFileBytes(Target()) == content);
    EXPECT_EQ(WholeRequests(), 1u);
    EXPECT_EQ(RangesOf(server).size() - WholeRequests(), GetParam().rangesAsked)
        << testing::PrintToString(RangesOf(server));
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SideBySideNoRanges,
                         testing::Values(NoRangesCase{"NoAcceptRanges", HttpResponse::Ranges::None, 0},
                                         NoRangesCase{"SaysItServesRangesButAnswersWhole",
                                                      HttpResponse::Ranges::Advertise, 1}),
                         quorvel::test::CaseName());

// A piece answered wrongly is never written as the file's: a range that is not the one asked for
// sends the file to the single whole request; bytes that are not the file's fail its digest, and
// the old version stays.
struct WrongPieceCase {
    const char* name;
    std::function<void(HttpResponse&)> fault;
    bool arrives;
};
void PrintTo(const WrongPieceCase& value, std::ostream* out) { *out << value.name; }

class SideBySideWrongPiece : public SideBySidePieces, public testing::WithParamInterface<WrongPieceCase> {};

TEST_P(SideBySideWrongPiece, IsRefusedAndNothingWrongIsPlaced) {
    request.parallelDownloads = 3;
    request.downloadPieceBytes = 128 * kKiB;
    test::WriteFileBytes(Target(), "old");
    HttpResponse site = ExactSite(content);
    GetParam().fault(site);
    server.Serve(kTarget, site);

    EXPECT_EQ(Run(), GetParam().arrives) << testing::PrintToString(outcome.message);
    if (GetParam().arrives) {
        EXPECT_TRUE(ReadFileBytes(Target()) == content);
        EXPECT_EQ(WholeRequests(), 1u) << testing::PrintToString(RangesOf(server));
    } else {
        EXPECT_EQ(outcome.failure, UpdateFailure::DigestMismatch);
        EXPECT_EQ(ReadFileBytes(Target()), "old");
    }
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideBySideWrongPiece,
    testing::Values(WrongPieceCase{"ContentRangeNamesOtherBytes", [](HttpResponse& r) { r.contentRangeShift = 1; }, true},
                    WrongPieceCase{"BodyLongerThanTheRange", [](HttpResponse& r) { r.rangeLengthShift = 5; }, true},
                    WrongPieceCase{"BodyShorterThanTheRange", [](HttpResponse& r) { r.rangeLengthShift = -5; }, true},
                    WrongPieceCase{"BytesNotTheFiles", [](HttpResponse& r) { r.tamperRanges = true; }, false}),
    quorvel::test::CaseName());

// A whole answer of another size than the listed one is no start of the file: the run fails on the
// size, the old version stays and nothing of the answer is kept.
TEST_F(SideBySidePieces, AWholeAnswerOfAnotherSizeIsRefusedAndNotKept) {
    // Big enough that a download of it would be kept if its bytes were not known to be wrong.
    const std::string big = PatternBytes(3 * kKeptDownloadBytes / 2);
    Publish({{"Data/Big.pak", big}});
    for (const std::string& served : {big + "more", big.substr(0, big.size() - 10)}) {
        SCOPED_TRACE(served.size());
        test::WriteFileBytes(Target(), "old");
        server.Serve(kTarget, HttpResponse::Ok(served));
        EXPECT_FALSE(Run());
        EXPECT_EQ(outcome.failure, UpdateFailure::SizeMismatch) << testing::PrintToString(outcome.message);
        EXPECT_EQ(ReadFileBytes(Target()), "old");
        EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    }
}

// A cancel while several pieces are on their way ends the run at once and keeps every span that
// came, gaps and all; the next run asks only for the gaps.
TEST_F(SideBySidePieces, ACancelKeepsEverySpanThatCameAndTheNextRunAsksOnlyForTheGaps) {
    constexpr std::uint64_t kPiece = 256 * kKiB;
    constexpr std::size_t kBurst = 32 * kKiB;
    const std::string big = PatternBytes(4 * kPiece + 333);
    Publish({{"Data/Big.pak", big}});
    request.downloadPieceBytes = kPiece;
    request.downloadSplitBytes = 1024 * kKiB;
    HttpResponse slow = ExactSite(big);
    slow.burstBytes = kBurst;
    slow.trickleBytes = 1024;
    slow.trickleInterval = 20ms;
    server.Serve(kTarget, slow);

    // Once the first bytes of each of the four pieces in flight are on disk.
    const auto burstsWritten = [&] {
        const std::string bytes = ReadFileBytes(Download());
        for (std::uint64_t first = 0; first < 4 * kPiece; first += kPiece) {
            if (bytes.size() < first + kBurst || bytes.compare(first, kBurst, big, first, kBurst) != 0) return false;
        }
        return true;
    };
    std::atomic<std::chrono::steady_clock::rep> cancelledAt{0};
    std::thread canceller([&] {
        test::WaitFor(burstsWritten, 10s, 5ms);
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        cancel.Set();
    });
    const bool ok = Run();
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(ok);
    ASSERT_EQ(outcome.failure, UpdateFailure::Cancelled) << testing::PrintToString(outcome.message);
    const auto cancelled = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(cancelledAt.load()));
    EXPECT_LT(ended - cancelled, 2s) << "the run outlived the cancel";

    const std::optional<KeptDownloadRecord> record = ParseKeptDownloadRecord(ReadFileBytes(Record()));
    ASSERT_TRUE(record);
    std::vector<FileSpan> kept = record->pieces;
    if (record->held > 0) kept.insert(kept.begin(), FileSpan{0, record->held});
    ASSERT_GE(kept.size(), 4u) << "the start of each piece, apart";
    const std::string onDisk = ReadFileBytes(Download());
    std::uint64_t keptBytes = 0;
    for (const FileSpan& span : kept) {
        ASSERT_LE(span.end, onDisk.size());
        EXPECT_EQ(onDisk.compare(span.first, span.size(), big, span.first, span.size()), 0)
            << span.first << "-" << span.end << " is not the file's";
        keptBytes += span.size();
    }
    EXPECT_GE(keptBytes, 4 * kBurst);

    cancel.Reset();
    const std::size_t before = RangesOf(server).size();
    server.Serve(kTarget, ExactSite(big));
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_TRUE(ReadFileBytes(Target()) == big);
    const std::vector<std::string> asked = RangesOf(server);
    for (std::size_t i = before; i < asked.size(); ++i) {
        const std::optional<FileSpan> span = SpanOf(asked[i]);
        ASSERT_TRUE(span) << asked[i];
        for (const FileSpan& held : kept) {
            EXPECT_TRUE(span->end <= held.first || span->first >= held.end) << asked[i] << " asks for kept bytes";
        }
    }
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

}  // namespace
}  // namespace quorvel
