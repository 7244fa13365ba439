// Whole downloads of big files as ranged pieces, through whole runs with the piece size lowered:
// a server without validators, a piece that breaks off, a server that ignores ranges, and a file
// that changes between two pieces.
#include <gtest/gtest.h>

#include <chrono>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::PatternBytes;
using test::ReadFileBytes;

constexpr std::uint64_t kPiece = 65536;

class PiecedDownloadRun : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(client);
        request.baseUrl = server.Url("/update/");
        request.manifest = L"manifest.txt";
        request.downloadPieceBytes = kPiece;
        server.Serve("/update/manifest.txt", HttpResponse::Ok(test::ManifestLine("Data/Big.pak", content)));
    }

    // A static site without validators: exact ranges, no ETag, no Last-Modified.
    HttpResponse Site(std::string body) const {
        HttpResponse response = HttpResponse::Ok(std::move(body));
        response.ranges = HttpResponse::Ranges::Exact;
        response.etag.clear();
        return response;
    }

    bool Run(const HttpSessionOptions& options = test::SingleAttemptOptions()) {
        const StopSignal cancel;
        outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, options);
        return outcome.ok();
    }

    std::vector<std::string> RangesAsked() const {
        std::vector<std::string> ranges;
        for (const test::HttpRequestRecord& record : server.Requests()) {
            if (record.target == "/update/Data/Big.pak") ranges.push_back(record.Header("Range"));
        }
        return ranges;
    }

    // Three full pieces and a short one.
    const std::string content = PatternBytes(3 * kPiece + 1000);
    test::TempDir root;
    fs::path client = root / L"Cliente";
    test::HttpTestServer server;
    UpdateRequest request;
    test::ProgressLog progress;
    UpdateOutcome outcome;
};

TEST_F(PiecedDownloadRun, AFileAboveThePieceSizeComesAsPiecesFromAServerWithoutValidators) {
    server.Serve("/update/Data/Big.pak", Site(content));
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), content);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607",
                                                       "bytes=196608-197607"}));
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

TEST_F(PiecedDownloadRun, APieceThatBreaksOffIsAskedOnlyForWhatItLacks) {
    HttpResponse cut = Site(content);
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
    server.Serve("/update/Data/Big.pak", std::vector<HttpResponse>{Site(content), Site(changed)});
    EXPECT_FALSE(Run());
    EXPECT_EQ(outcome.failure, UpdateFailure::DigestMismatch);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Big.pak"), "old");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

}  // namespace
}  // namespace quorvel
