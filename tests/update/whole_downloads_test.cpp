// DownloadToMemory and DownloadToFile against real servers on
// loopback: the scripted test server for failures, nginx over TLS for HTTPS.
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "support/whole_downloads.h"
#include "util/error_text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::HttpTestServer;
using test::TempDir;

class HttpTransfer : public testing::Test {
protected:
    // One attempt each: these cases are about what a failure reads as, not about trying again.
    bool ToMemory(const std::wstring& url) { return DownloadToMemory(session, url, body, cancel, error); }
    bool ToFile(const std::wstring& url) { return DownloadToFile(session, url, target, cancel, error); }

    HttpSession session{test::SingleAttemptOptions()};
    HttpTestServer server;
    TempDir dir;
    fs::path target = dir / L"Data" / L"Local" / L"file.bin";
    StopSignal cancel;
    std::string body = "previous";
    std::wstring error = L"(untouched)";
};

TEST_F(HttpTransfer, MemoryGetsTheBodyWithThePlainGetOfTheLauncher) {
    server.Serve("/update/manifest.txt?v=2", HttpResponse::Ok("Main.exe|1|abc\n"));
    ASSERT_TRUE(ToMemory(server.Url("/update/manifest.txt?v=2"))) << error;
    EXPECT_EQ(body, "Main.exe|1|abc\n");
    EXPECT_EQ(error, L"(untouched)");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/update/manifest.txt?v=2");
    EXPECT_EQ(requests[0].Header("User-Agent"), "QuorvelLauncher/1.0");
    EXPECT_EQ(requests[0].Header("Content-Length"), "");
}

TEST_F(HttpTransfer, FileGetsTheBodyCreatingFoldersAndTruncating) {
    const std::string content = test::Sha256Hex("seed") + std::string(300000, 'x');  // several chunks
    server.Serve("/f", HttpResponse::Ok(content));
    test::WriteFileBytes(dir / L"old.bin", std::string(400000, 'o'));

    ASSERT_TRUE(ToFile(server.Url("/f"))) << error;
    EXPECT_EQ(test::ReadFileBytes(target), content);
    target = dir / L"old.bin";
    ASSERT_TRUE(ToFile(server.Url("/f"))) << error;
    EXPECT_EQ(test::ReadFileBytes(target), content) << "a longer old file is truncated";
    EXPECT_EQ(error, L"(untouched)");
}

TEST_F(HttpTransfer, EmptyAndExactlyOneChunkBodiesAreComplete) {
    server.Serve("/empty", HttpResponse::Ok(""));
    server.Serve("/memory-chunk", HttpResponse::Ok(std::string(65536, 'm')));
    server.Serve("/file-chunk", HttpResponse::Ok(std::string(131072, 'f')));

    ASSERT_TRUE(ToMemory(server.Url("/empty"))) << error;
    EXPECT_EQ(body, "") << "the old buffer content is cleared";
    ASSERT_TRUE(ToMemory(server.Url("/memory-chunk"))) << error;
    EXPECT_EQ(body, std::string(65536, 'm'));

    ASSERT_TRUE(ToFile(server.Url("/empty"))) << error;
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    ASSERT_TRUE(ToFile(server.Url("/file-chunk"))) << error;
    EXPECT_EQ(test::ReadFileBytes(target), std::string(131072, 'f'));
}

TEST_F(HttpTransfer, FollowsARedirectOnTheSameSite) {
    server.Serve("/old/manifest.txt", HttpResponse::Redirect(302, "/new/manifest.txt"));
    server.Serve("/new/manifest.txt", HttpResponse::Ok("moved"));
    ASSERT_TRUE(ToMemory(server.Url("/old/manifest.txt"))) << error;
    EXPECT_EQ(body, "moved");
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/old/manifest.txt", "/new/manifest.txt"}));
}

TEST_F(HttpTransfer, WaitsForASlowAnswer) {
    HttpResponse slow = HttpResponse::Ok("late");
    slow.delay = std::chrono::milliseconds(300);
    server.Serve("/slow", slow);
    ASSERT_TRUE(ToMemory(server.Url("/slow"))) << error;
    EXPECT_EQ(body, "late");
}

struct StatusCase {
    const char* name;
    int status;
};
void PrintTo(const StatusCase& value, std::ostream* out) { *out << value.name; }

class HttpTransferStatus : public HttpTransfer, public testing::WithParamInterface<StatusCase> {};

TEST_P(HttpTransferStatus, FailsWithTheStatusAndTheUrlAndKeepsOldData) {
    server.Serve("/update/Main.exe", HttpResponse::Status(GetParam().status, "error page"));
    const std::wstring url = server.Url("/update/Main.exe");
    const std::wstring expected =
        L"Servidor HTTP retornou status " + std::to_wstring(GetParam().status) + L" para " + url;

    EXPECT_FALSE(ToMemory(url));
    EXPECT_EQ(error, expected);
    EXPECT_EQ(body, "previous") << "a failed request leaves the buffer alone";

    error.clear();
    EXPECT_FALSE(ToFile(url));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(fs::exists(target.parent_path())) << "nothing is created before the answer is good";
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpTransferStatus,
                         testing::Values(StatusCase{"NotFound", 404}, StatusCase{"ServerError", 500},
                                         StatusCase{"Unavailable", 503}, StatusCase{"Forbidden", 403}),
                         quorvel::test::CaseName());

TEST_F(HttpTransfer, ARelativeUrlIsInvalid) {
    EXPECT_FALSE(ToMemory(L"manifest.txt"));
    EXPECT_EQ(error, L"URL invalida: manifest.txt");
    EXPECT_FALSE(ToFile(L"update/Main.exe"));
    EXPECT_EQ(error, L"URL invalida: update/Main.exe");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(HttpTransfer, NobodyListeningIsADownloadFailure) {
    HttpTestServer gone;
    const std::wstring url = gone.Url("/manifest.txt");
    gone.Stop();
    EXPECT_FALSE(ToMemory(url));
    EXPECT_TRUE(error.starts_with(L"Falha no download: ")) << error;
}

struct CutCase {
    const char* name;
    HttpResponse response;
};
void PrintTo(const CutCase& value, std::ostream* out) { *out << value.name; }

HttpResponse Cut(std::size_t size, std::size_t sent) {
    HttpResponse response = HttpResponse::Ok(std::string(size, 'c'));
    response.bodyLimit = sent;
    return response;
}

HttpResponse AnnouncesMore(std::size_t size, std::uint64_t announced) {
    HttpResponse response = HttpResponse::Ok(std::string(size, 'c'));
    response.contentLength = announced;
    return response;
}

class HttpTransferCut : public HttpTransfer, public testing::WithParamInterface<CutCase> {};

TEST_P(HttpTransferCut, AConnectionThatEndsBeforeTheAnnouncedLengthIsAFailure) {
    server.Serve("/cut", GetParam().response);
    EXPECT_FALSE(ToMemory(server.Url("/cut")));
    EXPECT_TRUE(error.starts_with(L"Erro lendo resposta: ")) << error;
    EXPECT_FALSE(ToFile(server.Url("/cut")));
    EXPECT_TRUE(error.starts_with(L"Erro lendo arquivo: ")) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpTransferCut,
                         testing::Values(CutCase{"MidChunk", Cut(100000, 50000)},
                                         CutCase{"AfterOneFileChunk", Cut(300000, 131072)},
                                         CutCase{"BeforeAnyByte", Cut(1000, 0)},
                                         CutCase{"LengthAnnouncedTooLarge", AnnouncesMore(1000, 5000)}),
                         quorvel::test::CaseName());

TEST_F(HttpTransfer, CancellationBeforeTheStartEndsTheTransferWithoutWritingAnything) {
    server.Serve("/f", HttpResponse::Ok("content"));
    cancel.Set();

    EXPECT_FALSE(ToMemory(server.Url("/f")));
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_EQ(body, "previous") << "no answer was taken, so the buffer stays as it was";

    error.clear();
    EXPECT_FALSE(ToFile(server.Url("/f")));
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_FALSE(fs::exists(target.parent_path())) << "nothing is created for a cancelled transfer";
}

TEST_F(HttpTransfer, FileFolderAndTargetFailuresNameThePath) {
    server.Serve("/f", HttpResponse::Ok("content"));
    test::WriteFileBytes(dir / L"plain", "a file, not a folder");

    target = dir / L"plain" / L"sub" / L"file.bin";
    EXPECT_FALSE(ToFile(server.Url("/f")));
    EXPECT_EQ(error, L"Nao foi possivel criar a pasta: " + (dir / L"plain" / L"sub").native());

    fs::create_directories(dir / L"Main.exe");
    target = dir / L"Main.exe";
    EXPECT_FALSE(ToFile(server.Url("/f")));
    EXPECT_EQ(error, L"Nao foi possivel gravar: " + target.native());
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(HttpTransfer, ABodyTooLargeForMemoryIsAnOrdinaryFailure) {
    server.Serve("/huge", HttpResponse::Ok(std::string(test::kSqueezedAllocationBytes, 'h')));
    {
        test::AddressSpaceSqueeze squeeze;
        EXPECT_FALSE(ToMemory(server.Url("/huge")));
    }
    EXPECT_EQ(error, L"Erro lendo resposta: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(body.empty()) << "the partial body is given back";
    EXPECT_EQ(server.CountRequests("/huge"), 1u);
}

class HttpsTransfer : public testing::Test {
protected:
    void SetUp() override {
        test::WriteFileBytes(root / L"update" / L"Text File.bmd", "served over TLS");
        ASSERT_TRUE(site.ok());
    }

    TempDir root;
    HttpTestServer plain;
    test::TlsSite site{root.path(), test::TlsSite::Options{
                                        "location = /update/downgrade { return 302 http://127.0.0.1:" +
                                            std::to_string(plain.port()) + "/update/Text%20File.bmd; }",
                                        std::chrono::seconds(120)}};
    TempDir dir;
    StopSignal cancel;
    std::string body;
    std::wstring error;
};

TEST_F(HttpsTransfer, HttpsUrlsAreFetchedOverTls) {
    ASSERT_TRUE(DownloadToMemory(site.Url(L"/update/Text%20File.bmd"), body, cancel, error)) << error;
    EXPECT_EQ(body, "served over TLS");
    ASSERT_TRUE(DownloadToFile(site.Url(L"/update/Text%20File.bmd"), dir / L"x.bmd", cancel, error))
        << error;
    EXPECT_EQ(test::ReadFileBytes(dir / L"x.bmd"), "served over TLS");

    const auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/update/Text%20File.bmd");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[0].userAgent, "QuorvelLauncher/1.0");
}

TEST_F(HttpsTransfer, TheSchemeAloneDecidesWhetherTlsIsUsed) {
    // Plain HTTP to the TLS port: nginx answers 400, so no secure flag was set.
    const std::wstring http = L"http://localhost:" + std::to_wstring(site.port()) + L"/update/Text%20File.bmd";
    EXPECT_FALSE(DownloadToMemory(http, body, cancel, error));
    EXPECT_EQ(error, L"Servidor HTTP retornou status 400 para " + http);

    // HTTPS to the plain server: a TLS handshake, never an HTTP request it could read.
    const std::wstring https = L"https://localhost:" + std::to_wstring(plain.port()) + L"/update/x";
    EXPECT_FALSE(DownloadToMemory(https, body, cancel, error));
    EXPECT_TRUE(error.starts_with(L"Falha no download: ")) << error;
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpsTransfer, ARedirectFromHttpsToPlainHttpIsNotFollowed) {
    plain.Serve("/update/Text%20File.bmd", HttpResponse::Ok("tampered"));
    EXPECT_FALSE(DownloadToMemory(site.Url(L"/update/downgrade"), body, cancel, error));
    EXPECT_TRUE(error.starts_with(L"Falha no download: ")) << error;
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_NE(body, "tampered");
}

}  // namespace
}  // namespace quorvel
