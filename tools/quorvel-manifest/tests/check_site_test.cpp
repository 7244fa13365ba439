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

std::string IndexOf(const std::string& bytes, const ChunkParameters& parameters = kDefaultChunkParameters) {
    ChunkIndexBuilder builder(parameters);
    builder.Update(bytes.data(), bytes.size());
    ChunkIndex index;
    EXPECT_TRUE(builder.Finish(index));
    return FormatChunkIndex(index);
}

std::string IndexLine(const std::string& path, const std::string& index) {
    Sha256 hash;
    hash.Update(index.data(), index.size());
    std::string digest;
    hash.Finish(digest);
    return FormatChunkIndexLine({path, index.size(), digest});
}

// The index a manifest names is fetched and compared with the file the site sends; the verdicts
// tell a broken index (players update, only without patching) from a broken file.
TEST_F(CheckSiteTest, ChecksEachNamedIndexAgainstTheServedFile) {
    const std::string good = IndexOf(big);
    const std::string stale = IndexOf(big + "x");  // made for a file that was never uploaded
    struct Case {
        const char* name;
        std::string named;       // the index the manifest names
        HttpResponse served;     // what the site sends for it
        bool sizesOnly;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"good", good, HttpResponse::Ok(good), false, kExitOk,
         "check-site: 1 chunk index is served as named and describes its file.\n"},
        {"good, sizes only", good, HttpResponse::Ok(good), true, kExitOk,
         "check-site: 1 chunk index is served at the named size.\n"},
        {"stale", stale, HttpResponse::Ok(stale), false, kExitFindings,
         "INDEX Data/big.bin: index of another version of Data/big.bin: published before the file?"},
        {"other than named", good, HttpResponse::Ok(stale), false, kExitFindings,
         "INDEX Data/big.bin: index of another version of Data/big.bin: published before the file?"},
        // Larger than named, as an index of another version often is: still named for what it is.
        {"another version, larger than named", good, HttpResponse::Ok(IndexOf(big + std::string(300000, 'y'))), false,
         kExitFindings, "INDEX Data/big.bin: index of another version of Data/big.bin: published before the file?"},
        {"other chunk sizes of the same file", good, HttpResponse::Ok(IndexOf(big, ChunkParameters{1024, 4096, 16384})),
         false,
         kExitFindings, "INDEX Data/big.bin: the chunk index does not match: the site sends more than the "},
        {"missing", good, HttpResponse::Status(404), false, kExitFindings,
         "INDEX Data/big.bin: its chunk index cannot be downloaded: "},
        {"other size, sizes only", good, HttpResponse::Ok(good + "1 x\n"), true, kExitFindings,
         "INDEX Data/big.bin: the site sends a chunk index of " + std::to_string(good.size() + 4) +
             " bytes, the manifest names " + std::to_string(good.size()) + "\n"},
        // Read no further than the named size allows: a broken site cannot fill the memory.
        {"far larger than named", good, HttpResponse::Ok(good + std::string(4 << 20, '#')), false, kExitFindings,
         "INDEX Data/big.bin: the chunk index does not match: the site sends more than the " +
             std::to_string(good.size()) + " bytes the manifest names"},
    };
    for (const Case& c : cases) {
        out.str("");
        server.Serve("/update/manifest.txt", HttpResponse::Ok(Line("Main.exe", game) + Line("Data/big.bin", big) +
                                                              IndexLine("Data/big.bin", c.named)));
        server.Serve("/update/Data/big.bin.quorvel-chunks", c.served);
        EXPECT_EQ(Check(c.sizesOnly), c.status) << c.name << "\n" << out.str();
        EXPECT_NE(out.str().find(c.message), std::string::npos) << c.name << "\n" << out.str();
        if (c.status == kExitFindings) {
            EXPECT_NE(out.str().find("check-site: 1 chunk index problem in 2 listed files: a player's update would "
                                     "succeed, but without patching the files named above.\n"),
                      std::string::npos)
                << c.name << "\n" << out.str();
        }
    }
}

}  // namespace
}  // namespace quorvel::tool
