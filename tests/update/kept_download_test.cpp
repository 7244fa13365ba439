// What a run that ends early keeps of a big file's download, and how the next run takes it up: the
// record beside the bytes, and whole runs against the scripted server (cut off, cancelled, then
// resumed with Range and If-Range; changed, wrong or of another version, then fetched whole).
#include "update/kept_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ManifestLine;
using test::PatternBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

const std::string kDigest = "5c9f1b7b8a2e4c6d0f3a5b7c9d1e3f5a7b9c1d3e5f7a9b1c3d5e7f9a1b3c5d7e";

TEST(KeptDownloadRecord, ReadsBackWhatItWrote) {
    const KeptDownloadRecord records[] = {
        {3u << 20, kDigest, 1u << 20, L"\"v1\"", true, {}},
        {3u << 20, kDigest, 3u << 20, L"Tue, 05 Jan 2027 10:00:00 GMT", false, {}},
        {1u << 20, kDigest, 12345, L"", false, {}},
        // Pieces fetched side by side: spans past the first bytes, also without any first bytes.
        {3u << 20, kDigest, 1u << 20, L"", false, {{1500000, 1600000}, {2u << 20, 3u << 20}}},
        {3u << 20, kDigest, 0, L"", false, {{4096, 8192}}},
    };
    for (const KeptDownloadRecord& record : records) {
        const std::string text = FormatKeptDownloadRecord(record);
        SCOPED_TRACE(text);
        const std::optional<KeptDownloadRecord> read = ParseKeptDownloadRecord(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->fileSize, record.fileSize);
        EXPECT_EQ(read->sha256, record.sha256);
        EXPECT_EQ(read->held, record.held);
        EXPECT_EQ(read->validator, record.validator);
        EXPECT_EQ(read->entityTag, record.entityTag);
        EXPECT_EQ(read->pieces, record.pieces);
    }
}

struct RecordText {
    const char* name;
    std::string text;
    bool readable;
};
void PrintTo(const RecordText& value, std::ostream* out) { *out << value.name; }

const std::string kHeader = "quorvel-kept-download 1\n";
const std::string kBody = "file-size 3145728\nfile-sha256 " + kDigest + "\nheld 1048576\n";

class KeptDownloadRecordText : public testing::TestWithParam<RecordText> {};

TEST_P(KeptDownloadRecordText, IsReadOnlyWhenWhole) {
    EXPECT_EQ(ParseKeptDownloadRecord(GetParam().text).has_value(), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptDownloadRecordText,
    testing::Values(
        RecordText{"Plain", kHeader + kBody, true},
        RecordText{"WithAnEntityTag", kHeader + kBody + "etag \"abc\"\n", true},
        RecordText{"CarriageReturns", "quorvel-kept-download 1\r\nfile-size 3145728\r\nfile-sha256 " + kDigest +
                                          "\r\nheld 1048576\r\n",
                   true},
        RecordText{"KeysOfALaterLauncherPassedOver", kHeader + kBody + "chunk-size 65536\n", true},
        RecordText{"NoFinalLineBreak", kHeader + kBody.substr(0, kBody.size() - 1), true},
        RecordText{"AnotherVersion", "quorvel-kept-download 2\n" + kBody, false},
        RecordText{"NoHeader", kBody, false},
        RecordText{"Empty", "", false},
        RecordText{"NoHeldCount", kHeader + "file-size 3145728\nfile-sha256 " + kDigest + "\n", false},
        RecordText{"NoDigest", kHeader + "file-size 3145728\nheld 1048576\n", false},
        RecordText{"MoreHeldThanTheFile", kHeader + "file-size 10\nfile-sha256 " + kDigest + "\nheld 11\n", false},
        RecordText{"UpperCaseDigest", kHeader + "file-size 3145728\nfile-sha256 5C9F" + kDigest.substr(4) +
                                          "\nheld 1048576\n",
                   false},
        RecordText{"SignedNumber", kHeader + "file-size +3145728\nfile-sha256 " + kDigest + "\nheld 1048576\n", false},
        RecordText{"NumberPastTheLargest", kHeader + "file-size 18446744073709551616\nfile-sha256 " + kDigest +
                                               "\nheld 1048576\n",
                   false},
        RecordText{"EmptyNumber", kHeader + "file-size 3145728\nfile-sha256 " + kDigest + "\nheld \n", false},
        RecordText{"KeyTwice", kHeader + kBody + "held 1048576\n", false},
        RecordText{"TwoValidators", kHeader + kBody + "etag \"abc\"\nlast-modified Tue\n", false},
        RecordText{"ValidatorWithATab", kHeader + kBody + "etag \"a\tb\"\n", false},
        RecordText{"LineWithoutAValue", kHeader + kBody + "etag\n", false},
        RecordText{"Pieces", kHeader + kBody + "piece 1500000 100000\npiece 2097152 1048576\n", true},
        RecordText{"PieceTouchingTheFirstBytes", kHeader + kBody + "piece 1048576 10\n", false},
        RecordText{"PieceInsideTheFirstBytes", kHeader + kBody + "piece 1000 10\n", false},
        RecordText{"PiecesOutOfOrder", kHeader + kBody + "piece 2097152 10\npiece 1500000 10\n", false},
        RecordText{"PiecesOverlapping", kHeader + kBody + "piece 1500000 100\npiece 1500050 100\n", false},
        RecordText{"PiecePastTheFilesEnd", kHeader + kBody + "piece 3000000 145729\n", false},
        RecordText{"EmptyPiece", kHeader + kBody + "piece 1500000 0\n", false},
        RecordText{"PieceWithoutALength", kHeader + kBody + "piece 1500000\n", false},
        RecordText{"PieceEndPastTheLargestNumber",
                   kHeader + kBody + "piece 18446744073709551615 18446744073709551615\n", false},
        RecordText{"MorePiecesThanEverWritten", [] {
                       std::string pieces;
                       for (std::uint64_t i = 0; i <= kMaxKeptDownloadSpans; ++i) {
                           pieces += "piece " + std::to_string(1100000 + 20 * i) + " 10\n";
                       }
                       return kHeader + kBody + pieces;
                   }(),
                   false}),
    quorvel::test::CaseName());

// A record counts only for the very file it names and while its bytes are there.
TEST(KeptDownloadRecord, IsFoundOnlyForItsFileWithItsBytesThere) {
    test::TempDir dir;
    const fs::path download = dir / L"Big.bin.quorvel.tmp";
    const fs::path record = dir / L"Big.bin.quorvel.tmp.quorvel.tmp";
    const ManifestEntry entry{L"Big.bin", 3u << 20, *Sha256Digest::FromHex(kDigest)};
    const std::string held = PatternBytes(1u << 20);
    struct Case {
        const char* name;
        ManifestEntry entry;
        std::uint64_t recordedSize;
        std::string recordedDigest;
        std::size_t onDisk;
        bool found;
    };
    const std::string otherDigest(64, '0');
    const Case cases[] = {
        {"its file, its bytes there", entry, entry.size, kDigest, held.size(), true},
        {"its file, more bytes there", entry, entry.size, kDigest, held.size() + 10, true},
        {"fewer bytes there than recorded", entry, entry.size, kDigest, held.size() - 1, false},
        {"another digest listed now", entry, entry.size, otherDigest, held.size(), false},
        {"another size listed now", entry, entry.size + 1, kDigest, held.size(), false},
        {"a file below the size kept", ManifestEntry{L"Big.bin", kKeptDownloadBytes - 1, entry.sha256},
         kKeptDownloadBytes - 1, kDigest, kKeptDownloadBytes - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(download, PatternBytes(c.onDisk));
        const std::uint64_t recordedHeld = std::min<std::uint64_t>(held.size(), c.recordedSize);
        WriteFileBytes(record, FormatKeptDownloadRecord({c.recordedSize, c.recordedDigest, recordedHeld, L"\"v1\"", true, {}}));
        const std::optional<ResumePoint> point = FindKeptDownload(download, c.entry);
        ASSERT_EQ(point.has_value(), c.found);
        if (point) {
            EXPECT_EQ(point->offset, held.size());
            EXPECT_EQ(point->validator, L"\"v1\"");
            EXPECT_TRUE(point->entityTag);
        }
    }
    fs::remove(record);
    EXPECT_FALSE(FindKeptDownload(download, entry)) << "no record";

    // Spans past the first bytes come with them, and only while the file reaches their end.
    const KeptDownloadRecord withPieces{entry.size, kDigest, 1000, L"", false, {{5000, 6000}, {2u << 20, 3u << 20}}};
    WriteFileBytes(record, FormatKeptDownloadRecord(withPieces));
    WriteFileBytes(download, PatternBytes(3u << 20));
    std::vector<FileSpan> later;
    const std::optional<ResumePoint> point = FindKeptDownload(download, entry, &later);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->offset, 1000u);
    EXPECT_EQ(later, withPieces.pieces);
    WriteFileBytes(download, PatternBytes((3u << 20) - 1));
    EXPECT_FALSE(FindKeptDownload(download, entry, &later)) << "the last span is not all there";
}

const std::string kTarget = "/update/Data/Big.bin";
const std::string kBig = PatternBytes(3u << 20);
constexpr std::size_t kHalf = 3u << 19;  // 1.5 MiB

class KeptDownload : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(Target(), "old version");
        config.baseUrl = server.Url("/update/");
        Publish(kBig);
    }

    void Publish(const std::string& content) {
        server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Data/Big.bin", content)));
    }

    // One attempt per request: the first run ends at the first fault.
    bool RunUpdate() {
        error.clear();
        progress = test::ProgressLog{};
        UpdateRequest request = UpdateRequestOf(config);
        request.downloadPieceBytes = pieceBytes;
        outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel,
                               test::SingleAttemptOptions());
        error = outcome.message;
        return outcome.ok();
    }

    // A first run whose body breaks off after 1.5 MiB.
    void LeaveHalfBehind(HttpResponse::Ranges ranges) {
        HttpResponse cut = HttpResponse::Ok(kBig);
        cut.bodyLimit = kHalf;
        cut.ranges = ranges;
        server.Serve(kTarget, cut);
        ASSERT_FALSE(RunUpdate());
        ASSERT_EQ(outcome.failure, UpdateFailure::Download) << error;
        ASSERT_EQ(fs::file_size(Download()), kHalf);
        EXPECT_EQ(ReadFileBytes(Target()), "old version");
    }

    // "Range|If-Range" of each request for the file from the `from`-th on.
    std::vector<std::string> FileRequests(std::size_t from) const {
        std::vector<std::string> requests;
        std::size_t seen = 0;
        for (const auto& request : server.Requests()) {
            if (request.target != kTarget || seen++ < from) continue;
            requests.push_back(request.Header("Range") + "|" + request.Header("If-Range"));
        }
        return requests;
    }

    void ExpectUpdatedTo(const std::string& content) {
        EXPECT_TRUE(ReadFileBytes(Target()) == content);
        EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty()) << "neither the download nor its record";
    }

    fs::path Target() const { return client / L"Data" / L"Big.bin"; }
    fs::path Download() const { return Target().native() + L".quorvel.tmp"; }
    fs::path Record() const { return Download().native() + L".quorvel.tmp"; }

    test::TempDir root;
    fs::path client = root / L"client";
    test::HttpTestServer server;
    LauncherConfig config;
    std::uint64_t pieceBytes = kDownloadPieceBytes;
    StopSignal cancel;
    test::ProgressLog progress;
    UpdateOutcome outcome;
    std::wstring error;
};

TEST_F(KeptDownload, AFailedRunRecordsTheBytesItKeepsBesideThem) {
    LeaveHalfBehind(HttpResponse::Ranges::Honour);
    const std::optional<KeptDownloadRecord> record = ParseKeptDownloadRecord(ReadFileBytes(Record()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fileSize, kBig.size());
    EXPECT_EQ(record->sha256, test::Sha256Hex(kBig));
    EXPECT_EQ(record->held, kHalf);
    EXPECT_EQ(record->validator, L"\"v1\"");
    EXPECT_TRUE(record->entityTag);
    EXPECT_TRUE(ReadFileBytes(Download()) == kBig.substr(0, kHalf));
}

// What the next run makes of the bytes a failed one kept.
struct NextRun {
    const char* name;
    HttpResponse::Ranges firstRanges;  // the first run's server, whose body broke off after 1.5 MiB
    std::function<void(const fs::path& download)> betweenRuns;
    HttpResponse answer;               // the second run's server
    std::string listed;                // what the manifest lists then
    std::vector<std::string> requests; // the second run's "Range|If-Range" for the file
};
void PrintTo(const NextRun& value, std::ostream* out) { *out << value.name; }

HttpResponse Serving(const std::string& content, HttpResponse::Ranges ranges, std::string etag = "\"v1\"") {
    HttpResponse response = HttpResponse::Ok(content);
    response.ranges = ranges;
    response.etag = std::move(etag);
    return response;
}

const std::string kResume = "bytes=" + std::to_string(kHalf) + "-";
const std::string kOther = PatternBytes((3u << 20) + 1).substr(1);

class KeptDownloadNextRun : public KeptDownload, public testing::WithParamInterface<NextRun> {};

TEST_P(KeptDownloadNextRun, EndsWithTheListedFileAskingOnlyForWhatItLacks) {
    const NextRun& c = GetParam();
    LeaveHalfBehind(c.firstRanges);
    if (c.betweenRuns) c.betweenRuns(Download());
    Publish(c.listed);
    server.Serve(kTarget, c.answer);

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(FileRequests(1), c.requests);
    ExpectUpdatedTo(c.listed);
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptDownloadNextRun,
    testing::Values(
        NextRun{"ResumedFromItsEnd", HttpResponse::Ranges::Honour, {}, Serving(kBig, HttpResponse::Ranges::Honour),
                kBig, {kResume + "|\"v1\""}},
        // Without a validator the rest is asked for all the same; the digest is the judge.
        NextRun{"ResumedWithoutAValidator", HttpResponse::Ranges::None, {},
                Serving(kBig, HttpResponse::Ranges::IgnoreIfRange), kBig, {kResume + "|"}},
        // The server's file is another version now: it sends it whole, and that is taken.
        NextRun{"ChangedOnTheServer", HttpResponse::Ranges::Honour, {},
                Serving(kBig, HttpResponse::Ranges::Honour, "\"v2\""), kBig, {kResume + "|\"v1\""}},
        // The kept bytes are not what the server sent: the whole file fails its digest, and comes
        // once more from its first byte.
        NextRun{"KeptBytesAltered",
                HttpResponse::Ranges::Honour,
                [](const fs::path& download) {
                    std::string bytes = ReadFileBytes(download);
                    bytes[1000] ^= 0x40;
                    WriteFileBytes(download, bytes);
                },
                Serving(kBig, HttpResponse::Ranges::Honour), kBig, {kResume + "|\"v1\"", "|"}},
        NextRun{"AnotherVersionListedNow", HttpResponse::Ranges::Honour, {},
                Serving(kOther, HttpResponse::Ranges::Honour), kOther, {"|"}},
        // The record without its bytes (an older launcher started the file over and failed).
        NextRun{"BytesGone", HttpResponse::Ranges::Honour, [](const fs::path& download) { fs::remove(download); },
                Serving(kBig, HttpResponse::Ranges::Honour), kBig, {"|"}}),
    quorvel::test::CaseName());

// A cancel (the window closing) keeps what came, for the next run to take up.
TEST_F(KeptDownload, ACancelledRunKeepsItsBytesForTheNext) {
    HttpResponse slow = Serving(kBig, HttpResponse::Ranges::Honour);
    slow.burstBytes = kHalf;
    slow.trickleBytes = 1024;
    slow.trickleInterval = std::chrono::milliseconds(50);
    // The burst is out when the server has sent it, not when the run has written it: the cancel
    // comes once some of it is on disk, or the run would rightly keep nothing.
    slow.afterBurst = [this] {
        test::WaitFor(
            [this] {
                std::error_code error;
                return fs::file_size(Download(), error) > 0 && !error;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(5));
        cancel.Set();
    };
    server.Serve(kTarget, slow);
    ASSERT_FALSE(RunUpdate());
    ASSERT_EQ(outcome.failure, UpdateFailure::Cancelled) << error;
    const std::optional<KeptDownloadRecord> record = ParseKeptDownloadRecord(ReadFileBytes(Record()));
    ASSERT_TRUE(record);
    ASSERT_GT(record->held, 0u);
    EXPECT_EQ(fs::file_size(Download()), record->held);

    cancel.Reset();
    server.Serve(kTarget, Serving(kBig, HttpResponse::Ranges::Honour));
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(FileRequests(1), (std::vector<std::string>{"bytes=" + std::to_string(record->held) + "-|\"v1\""}));
    ExpectUpdatedTo(kBig);
}

// A file that comes in pieces (from a static site without validators) takes up its kept bytes the
// same way: the first piece starts where they end. One download at a time, so the pieces go one
// after the other.
TEST_F(KeptDownload, PiecesStartWhereTheKeptBytesEnd) {
    config.parallelDownloads = 1;
    pieceBytes = 1u << 20;
    HttpResponse site = HttpResponse::Ok(kBig);
    site.ranges = HttpResponse::Ranges::Exact;
    site.etag.clear();
    HttpResponse cut = site;
    cut.bodyLimit = 300000;
    server.Serve(kTarget, cut);
    ASSERT_FALSE(RunUpdate());
    ASSERT_EQ(fs::file_size(Download()), 300000u);

    server.Serve(kTarget, site);
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(FileRequests(1), (std::vector<std::string>{"bytes=300000-1048575|", "bytes=1048576-2097151|",
                                                         "bytes=2097152-3145727|"}));
    ExpectUpdatedTo(kBig);
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

// A download kept whole (the run ended just before its rename) is checked and put in place without
// asking the server for anything.
TEST_F(KeptDownload, AWholeKeptFileNeedsNoRequest) {
    WriteFileBytes(Download(), kBig);
    WriteFileBytes(Record(), FormatKeptDownloadRecord({kBig.size(), test::Sha256Hex(kBig), kBig.size(), L"", false, {}}));
    server.Serve(kTarget, HttpResponse::Status(404));

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(server.CountRequests(kTarget), 0u);
    ExpectUpdatedTo(kBig);
}

// Below 1 MiB a failed run leaves nothing behind; from 1 MiB on it keeps what it fetched.
TEST_F(KeptDownload, OnlyFilesOfAMebibyteOrMoreAreKept) {
    for (const std::uint64_t size : {kKeptDownloadBytes - 1, kKeptDownloadBytes}) {
        SCOPED_TRACE(size);
        const std::string content = PatternBytes(static_cast<std::size_t>(size));
        Publish(content);
        HttpResponse cut = HttpResponse::Ok(content);
        cut.bodyLimit = static_cast<std::size_t>(size / 2);
        server.Serve(kTarget, cut);
        ASSERT_FALSE(RunUpdate());
        const bool kept = size >= kKeptDownloadBytes;
        EXPECT_EQ(test::TemporaryFilesBelow(root.path()).size(), kept ? 2u : 0u) << "the download and its record";
        fs::remove(Download());
        fs::remove(Record());
    }
}

}  // namespace
}  // namespace quorvel
