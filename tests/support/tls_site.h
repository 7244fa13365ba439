// nginx (the system's package) serving a folder over HTTPS on 127.0.0.1, for tests that must talk
// TLS the way players do: `https://localhost:PORT/...` with a certificate WinHTTP accepts.
//
//   test::TempDir root;
//   test::WriteFileBytes(root / L"update" / L"manifest.txt", "...");
//   test::TlsSite site(root.path());
//   ASSERT_TRUE(site.ok());
//   std::wstring base = site.Url(L"/update/");                  // https://localhost:PORT/update/
//   ... run the client ...
//   EXPECT_EQ(site.Requests().at(0).target, "/update/manifest.txt");
//
// Configuring the build makes a test CA and a server certificate for `localhost` with openssl,
// under build/tls-fixture/ (never in the source tree); each TlsSite trusts the CA in the Wine
// prefix's "Root" store (adding it again changes nothing) and serves with the certificate.
// Each TlsSite runs its own nginx in the foreground with its own -p prefix, -c conf, pid file and
// logs under build/tls-fixture/sites/, started through CreateProcessW with its Unix path, on a
// port picked by binding port 0. The destructor stops it by the pid it wrote; it also runs under
// `timeout`, so a test that crashes cannot leave it behind for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct TlsRequestRecord {
    std::string method;
    std::string target;  // as the client sent it, still percent-encoded
    int status = 0;
    std::string userAgent;
};

// Runs shell commands as a Unix process to their end (bounded by `limit`) and returns their exit
// status, -1 when they never finished. Their output lands in `dir`/run.log; `dir` must exist.
int RunUnixCommands(const std::filesystem::path& dir, const std::string& commands, std::chrono::seconds limit);

class TlsSite {
public:
    struct Options {
        // nginx directives added inside the server block, e.g.
        // "location = /old { return 302 /new; }".
        std::string extraServerConfig;
        std::chrono::seconds lifetime{240};
    };

    explicit TlsSite(const std::filesystem::path& documentRoot);
    TlsSite(const std::filesystem::path& documentRoot, Options options);
    ~TlsSite();
    TlsSite(const TlsSite&) = delete;
    TlsSite& operator=(const TlsSite&) = delete;

    // False when nginx could not be started; the constructor has already added a test failure.
    bool ok() const { return running_; }
    std::uint16_t port() const { return port_; }
    // "https://localhost:PORT" followed by `path`.
    std::wstring Url(std::wstring_view path = L"/") const;

    // Requests answered so far, oldest first (nginx's access log of this site), every answer a
    // client has read among them.
    std::vector<TlsRequestRecord> Requests() const;
    std::vector<std::string> RequestedTargets() const;

    void Stop();

    // The DER bytes of the test CA (making it if needed), e.g. to trust it elsewhere.
    static std::string CaCertificateDer();

private:
    bool StartOnce(const std::filesystem::path& documentRoot, const Options& options);
    void StopByPidFile();

    std::filesystem::path siteDir_;
    std::uint16_t port_ = 0;
    bool running_ = false;
};

}  // namespace quorvel::test
