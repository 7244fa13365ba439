#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "news/news_feed.h"
#include "news/news_item_print.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

// The news site over HTTPS, as players reach it, with two redirecting addresses: one that stays on
// HTTPS and one that drops to a plain HTTP server.
class HttpsNewsSiteTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plainSite.ok());
        plainSite.Serve("/dados/noticias.txt", test::HttpResponse::Ok("Falsa|noticia|\n"));
        test::WriteFileBytes(root / L"dados" / L"noticias.txt", "Novo|Evento|x\n");

        test::TlsSite::Options options;
        options.extraServerConfig =
            "location = /antigo.txt { return 302 /dados/noticias.txt; }\n"
            "location = /rebaixado.txt { return 302 http://127.0.0.1:" + std::to_string(plainSite.port()) +
            "/dados/noticias.txt; }\n";
        site = std::make_unique<test::TlsSite>(root.path(), options);
        ASSERT_TRUE(site->ok());
    }

    bool Load(const std::wstring& url) { return LoadNews(url, 5, items, &cancel, error); }

    test::HttpTestServer plainSite;
    test::TempDir root;
    std::unique_ptr<test::TlsSite> site;
    StopSignal cancel;
    std::vector<NewsItem> items;
    std::wstring error;
};

TEST_F(HttpsNewsSiteTest, ReadsTheFileAndFollowsRedirectsThatStayOnHttps) {
    for (const wchar_t* path : {L"/dados/noticias.txt", L"/antigo.txt"}) {
        error.clear();
        EXPECT_TRUE(Load(site->Url(path))) << path << ": " << testing::PrintToString(error);
        EXPECT_EQ(items, (std::vector<NewsItem>{{L"Novo", L"Evento", L"x"}})) << path;
    }
    const std::vector<test::TlsRequestRecord> requests = site->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().userAgent, "QuorvelLauncher-News/1.0");
}

TEST_F(HttpsNewsSiteTest, RedirectFromHttpsToHttpIsRefused) {
    EXPECT_FALSE(Load(site->Url(L"/rebaixado.txt")));
    EXPECT_EQ(error, L"Nao foi possivel baixar as noticias.");
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(plainSite.Requests().size(), 0u);
}

}  // namespace
}  // namespace quorvel
