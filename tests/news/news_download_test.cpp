#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "news/news_feed.h"
#include "news/news_item_print.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A loopback port that is bound but never listens, so every connection to it is refused.
class RefusingPort {
public:
    RefusingPort() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (socket_ != INVALID_SOCKET && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            int size = sizeof(address);
            if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        if (started_) WSACleanup();
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    unsigned port() const { return port_; }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    unsigned port_ = 0;
};

TEST(LoadNews, EmptyUrlFailsAtOnceAndEmptiesTheList) {
    std::vector<NewsItem> items{{L"velha", L"noticia", L""}};
    std::wstring error = L"anterior";
    EXPECT_FALSE(LoadNews(L"", 5, items, nullptr, error));
    EXPECT_EQ(error, L"URL de noticias nao configurada.");
    EXPECT_TRUE(items.empty());
}

TEST(LoadNews, UrlThatDoesNotCrackIsInvalid) {
    for (const wchar_t* url : {L"noticias.txt", L"ftp://127.0.0.1/noticias.txt", L"http://"}) {
        std::vector<NewsItem> items;
        std::wstring error;
        EXPECT_FALSE(LoadNews(url, 5, items, nullptr, error)) << url;
        EXPECT_EQ(error, L"URL de noticias invalida.") << url;
    }
}

TEST(LoadNews, RefusedConnectionCannotDownload) {
    RefusingPort port;
    ASSERT_NE(port.port(), 0u);
    std::vector<NewsItem> items;
    std::wstring error;
    EXPECT_FALSE(
        LoadNews(L"http://127.0.0.1:" + std::to_wstring(port.port()) + L"/dados/noticias.txt", 5, items, nullptr, error));
    EXPECT_EQ(error, L"Nao foi possivel baixar as noticias.");
}

TEST(FetchNewsFile, FailureBeforeTheRequestLeavesTheBufferAlone) {
    std::vector<char> bytes{'x', 'y'};
    std::wstring error;
    EXPECT_FALSE(FetchNewsFile(L"noticias.txt", bytes, nullptr, error));
    EXPECT_EQ(error, L"URL de noticias invalida.");
    EXPECT_EQ(bytes, (std::vector<char>{'x', 'y'}));
}


constexpr const char* kNewsPath = "/dados/noticias.txt";

// A loopback news site plus the outcome of one load from it.
class NewsSiteTest : public testing::Test {
protected:
    bool Load(const std::wstring& url, std::uint32_t maxItems = 5) {
        return LoadNews(url, maxItems, items, &cancel, error);
    }

    test::HttpTestServer server;
    StopSignal cancel;
    std::vector<NewsItem> items;
    std::wstring error = L"anterior";
};

TEST_F(NewsSiteTest, ReadsTheFileWithItsUserAgentAndQuery) {
    server.Serve("/dados/noticias.txt?v=2", test::HttpResponse::Ok("Novo|Evento|x\nAviso|Manutencao|\n"));
    ASSERT_TRUE(Load(server.Url("/dados/noticias.txt?v=2")));
    EXPECT_EQ(items, (std::vector<NewsItem>{{L"Novo", L"Evento", L"x"}, {L"Aviso", L"Manutencao", L""}}));
    EXPECT_EQ(error, L"anterior");
    const std::vector<test::HttpRequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("User-Agent"), "QuorvelLauncher-News/1.0");
}

// The window closes while the news site has stopped sending: the load must not hold the worker
// (and with it the process) until its time-outs run out.
TEST_F(NewsSiteTest, AStalledLoadEndsWithinOneSecondOfCancel) {
    for (const bool headersSent : {false, true}) {
        test::HttpResponse stalled = test::HttpResponse::Ok(std::string(50000, 'n'));
        if (headersSent) {
            stalled.bodyLimit = 1000;
            stalled.linger = std::chrono::seconds(60);
        } else {
            stalled.delay = std::chrono::seconds(60);
        }
        test::HttpTestServer site;
        site.Serve(kNewsPath, stalled);
        cancel.Reset();
        std::atomic<bool> done{false};
        bool ok = true;
        std::thread load([&] {
            ok = Load(site.Url(kNewsPath));
            done = true;
        });
        // The request has come: from here the server sends nothing more for a minute.
        const bool asked = test::WaitFor([&] { return site.CountRequests(kNewsPath) > 0; }, 10s, 5ms);
        cancel.Set();
        const bool ended = test::WaitFor([&] { return done.load(); }, 1s, 5ms);
        load.join();
        ASSERT_TRUE(asked) << "headers sent: " << headersSent;
        EXPECT_TRUE(ended) << "headers sent: " << headersSent;
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, L"Leitura de noticias cancelada.");
    }
}

TEST_F(NewsSiteTest, UrlWithoutPathAsksForTheRoot) {
    server.Serve("/", test::HttpResponse::Ok("A|um|\n"));
    ASSERT_TRUE(Load(L"http://127.0.0.1:" + std::to_wstring(server.port())));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/"}));
}

TEST_F(NewsSiteTest, ByteOrderMarkCrLfAndMaximumApplyToTheDownload) {
    std::string plain;
    std::string marked = "\xEF\xBB\xBF";
    for (int i = 1; i <= 10; ++i) {
        const std::string number = std::to_string(i);
        plain.append("N").append(number).append("|Titulo ").append(number).append("|\n");
        marked.append("N").append(number).append("|Titulo ").append(number).append("|\r\n");
    }
    server.Serve("/plain.txt", test::HttpResponse::Ok(plain + "\xFF|\xFF|\n"));
    server.Serve("/marked.txt", test::HttpResponse::Ok(marked + "\xFF|\xFF|\r\n"));

    ASSERT_TRUE(Load(server.Url("/plain.txt"), 3));
    const std::vector<NewsItem> fromPlain = items;
    ASSERT_TRUE(Load(server.Url("/marked.txt"), 3));
    EXPECT_EQ(items, fromPlain);
    EXPECT_EQ(items, (std::vector<NewsItem>{{L"N1", L"Titulo 1", L""}, {L"N2", L"Titulo 2", L""},
                                            {L"N3", L"Titulo 3", L""}}));
}

TEST_F(NewsSiteTest, FileWithoutEntriesIsASuccessWithNoItems) {
    server.Serve(kNewsPath, test::HttpResponse::Ok("# nenhuma noticia hoje\n\n"));
    items = {{L"velha", L"noticia", L""}};
    EXPECT_TRUE(Load(server.Url(kNewsPath)));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(error, L"anterior");
}

TEST_F(NewsSiteTest, EveryBodyFormIsReadWhole) {
    const std::string body = "A|um|\nB|dois|\n";
    test::HttpResponse chunked = test::HttpResponse::Ok(body);
    chunked.chunked = true;
    test::HttpResponse closeDelimited = test::HttpResponse::Ok(body);
    closeDelimited.closeDelimited = true;
    server.Serve("/length", test::HttpResponse::Ok(body));
    server.Serve("/chunked", chunked);
    server.Serve("/close", closeDelimited);
    for (const char* path : {"/length", "/chunked", "/close"}) {
        std::vector<char> bytes;
        std::wstring fetchError;
        EXPECT_TRUE(FetchNewsFile(server.Url(path), bytes, nullptr, fetchError)) << path;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), body) << path;
    }
}

TEST_F(NewsSiteTest, BodyOfOneMebibyteIsTheLargestAccepted) {
    // One entry, then a comment that fills the file up to its size.
    const std::string entry = "A|um|\n#";
    std::string body = entry + std::string(kMaxNewsFileBytes - entry.size(), 'x');
    ASSERT_EQ(body.size(), 1048576u);
    server.Serve("/full.txt", test::HttpResponse::Ok(body));
    server.Serve("/over.txt", test::HttpResponse::Ok(body + "x"));

    std::vector<char> bytes;
    std::wstring fetchError;
    ASSERT_TRUE(FetchNewsFile(server.Url("/full.txt"), bytes, nullptr, fetchError));
    EXPECT_EQ(bytes.size(), 1048576u);
    ASSERT_TRUE(Load(server.Url("/full.txt")));
    EXPECT_EQ(items, (std::vector<NewsItem>{{L"A", L"um", L""}}));

    EXPECT_FALSE(Load(server.Url("/over.txt")));
    EXPECT_EQ(error, L"Arquivo de noticias excedeu 1 MB.");
    EXPECT_TRUE(items.empty());
}

TEST_F(NewsSiteTest, StatusOutsideTwoHundredsIsRefusedWithItsNumber) {
    server.Serve("/erro", test::HttpResponse::Status(500, "A|um|\n"));
    server.Serve("/vazio", test::HttpResponse::Status(204));
    EXPECT_FALSE(Load(server.Url("/nao-existe.txt")));
    EXPECT_EQ(error, L"Servidor de noticias retornou HTTP 404.");
    EXPECT_FALSE(Load(server.Url("/erro")));
    EXPECT_EQ(error, L"Servidor de noticias retornou HTTP 500.");
    EXPECT_TRUE(items.empty());
    // Any 2xx is a file, even one without a body.
    EXPECT_TRUE(Load(server.Url("/vazio")));
    EXPECT_TRUE(items.empty());
}

TEST_F(NewsSiteTest, BodyCutOffMidwayIsAReadFailure) {
    // The connection dies after the first entry: half a file must not pass for the whole one.
    test::HttpResponse cut = test::HttpResponse::Ok("A|um|\nB|dois|\n" + std::string(4000, '#'));
    cut.bodyLimit = 6;
    server.Serve(kNewsPath, cut);
    EXPECT_FALSE(Load(server.Url(kNewsPath)));
    EXPECT_EQ(error, L"Falha lendo o arquivo de noticias.");
    EXPECT_TRUE(items.empty());
}

TEST_F(NewsSiteTest, RedirectWithinHttpIsFollowed) {
    test::HttpTestServer newSite;
    newSite.Serve(kNewsPath, test::HttpResponse::Ok("A|um|\n"));
    const std::string target = "http://127.0.0.1:" + std::to_string(newSite.port()) + kNewsPath;
    server.Serve("/antigo.txt", test::HttpResponse::Redirect(302, target));
    server.Serve("/movido.txt", test::HttpResponse::Redirect(301, "/antigo.txt"));

    ASSERT_TRUE(Load(server.Url("/movido.txt")));
    EXPECT_EQ(items, (std::vector<NewsItem>{{L"A", L"um", L""}}));
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/movido.txt", "/antigo.txt"}));
    EXPECT_EQ(newSite.CountRequests(kNewsPath), 1u);
}

TEST_F(NewsSiteTest, CancelDuringTheDownloadStopsIt) {
    test::HttpResponse response = test::HttpResponse::Ok("A|um|\nB|dois|\n");
    response.onRequest = [this] { cancel.Set(); };
    server.Serve(kNewsPath, response);
    EXPECT_FALSE(Load(server.Url(kNewsPath)));
    EXPECT_EQ(error, L"Leitura de noticias cancelada.");
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(server.CountRequests(kNewsPath), 1u);
}

}  // namespace
}  // namespace quorvel
