// check-site against the loopback test server (Windows build, whose tests run beside the test
// server): what it asks for, with which user agent, and the progress it writes while it works.
#include "commands.h"

#include "quorvel_build_info.h"
#include "support/http_test_server.h"
#include "tool_fixture.h"
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::tool {
namespace {

using ::quorvel::test::HttpResponse;
using ::quorvel::test::HttpTestServer;

std::string Line(const std::string& path, const std::string& content) {
    Sha256 hash;
    hash.Update(content.data(), content.size());
    std::string digest;
    hash.Finish(digest);
    return path + "|" + std::to_string(content.size()) + "|" + digest + "\n";
}

class CheckSiteTest : public testing::Test {
protected:
    void SetUp() override {
        server.Serve("/update/manifest.txt", HttpResponse::Ok(Line("Main.exe", game) + Line("Data/big.bin", big)));
        server.Serve("/update/Main.exe", HttpResponse::Ok(game));
        server.Serve("/update/Data/big.bin", HttpResponse::Ok(big));
    }

    int Check(bool sizesOnly) {
        CheckSiteOptions options;
        options.baseUrl = server.Url("/update/");
        options.sizesOnly = sizesOnly;
        options.progress = &progress;
        // Each look at the clock is a second later: every chance to print is taken.
        options.clock = [this] { return now += std::chrono::seconds(1); };
        return CheckSite(options, out, err);
    }

    HttpTestServer server;
    const std::string game = "MZ game";
    const std::string big = std::string(700000, 'b');
    std::chrono::steady_clock::time_point now{};
    std::ostringstream out;
    std::ostringstream err;
    std::ostringstream progress;
};

TEST_F(CheckSiteTest, DownloadsUnderItsOwnUserAgentAndReportsProgressWhileItWorks) {
    ASSERT_EQ(Check(false), kExitOk) << out.str() << err.str();
    EXPECT_EQ(out.str(), "check-site: 2 listed files are served as listed: a player's update would succeed.\n");
    const std::string lines = progress.str();
    // Bytes of the big file while it arrives (several chunks), then both files done.
    std::size_t during = 0;
    for (std::size_t at = lines.find("check-site: 1 of 2 files, "); at != std::string::npos;
         at = lines.find("check-site: 1 of 2 files, ", at + 1)) {
        ++during;
    }
    EXPECT_GE(during, 3u) << lines;
    EXPECT_NE(lines.find("check-site: 2 of 2 files, 700.0 kB of 700.0 kB\n"), std::string::npos) << lines;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);  // the manifest, its signature (absent), the two files
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET") << request.target;
        EXPECT_EQ(request.Header("User-Agent"), std::string("quorvel-manifest/") + QUORVEL_VERSION) << request.target;
    }
}

TEST_F(CheckSiteTest, SizesOnlyAsksForHeadersAndStillFindsAWrongSize) {
    server.Serve("/update/Data/big.bin", HttpResponse::Ok(big + "x"));
    EXPECT_EQ(Check(true), kExitFindings);
    EXPECT_NE(out.str().find("SIZE Data/big.bin: the site sends 700001 bytes, the manifest lists 700000\n"),
              std::string::npos)
        << out.str();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].method, "HEAD");
    EXPECT_EQ(requests[3].method, "HEAD");
}

}  // namespace
}  // namespace quorvel::tool
