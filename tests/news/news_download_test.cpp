#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <vector>

#include "news/news_feed.h"

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
