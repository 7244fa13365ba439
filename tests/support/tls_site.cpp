#include "support/tls_site.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/temp_dir.h"
#include "support/unix_path.h"
#include "support/wait_for.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/handles.h"

namespace quorvel::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kTimeout = "/usr/bin/timeout";

// Made when the build is configured (tests/CMakeLists.txt); the sites of the cases go below it.
fs::path FixtureDirectory() { return QUORVEL_TLS_FIXTURE_DIR; }

std::string Quoted(const std::string& unixPath) { return "'" + unixPath + "'"; }

// Starts `/bin/sh script` as a Unix process. Wine gives no handle for it, so completion is seen
// through files the script writes.
bool StartUnixScript(const fs::path& script, std::chrono::seconds limit) {
    std::wstring command = L"/usr/bin/timeout " + std::to_wstring(limit.count()) + L" /bin/sh " +
                           Utf8ToWide(UnixPath(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start /bin/sh, error " << GetLastError();
        return false;
    }
    const UniqueThread thread(process.hThread);
    const UniqueProcess started(process.hProcess);
    return true;
}

}  // namespace

int RunUnixCommands(const fs::path& dir, const std::string& commands, std::chrono::seconds limit) {
    const std::string unixDir = UnixPath(dir);
    const fs::path status = dir / L"run.status";
    std::error_code ignored;
    fs::remove(status, ignored);
    WriteFileBytes(dir / L"run.sh", "(\n" + commands + "\n) >" + Quoted(unixDir + "/run.log") +
                                        " 2>&1\necho $? >" + Quoted(unixDir + "/run.status.tmp") + "\nmv " +
                                        Quoted(unixDir + "/run.status.tmp") + " " + Quoted(unixDir + "/run.status") +
                                        "\n");
    if (!StartUnixScript(dir / L"run.sh", limit)) return -1;
    if (!WaitFor([&] { return fs::exists(status, ignored); }, limit + std::chrono::seconds(2),
                 std::chrono::milliseconds(20))) {
        return -1;
    }
    return std::atoi(ReadFileBytes(status).c_str());
}

namespace {

std::string PemToDer(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

// Trusts the test CA that the configure step made with the localhost certificate (tests/support/
// make_tls_fixture.sh); true when both are in place. Adding the same certificate again changes
// nothing, so parallel test processes need no turns here.
bool EnsureCertificates() {
    const fs::path dir = FixtureDirectory();
    std::error_code ignored;
    if (!fs::exists(dir / L"localhost.pem", ignored) || !fs::exists(dir / L"localhost.key", ignored)) {
        ADD_FAILURE() << "no test certificates in " << dir.string() << " (configure the build again)";
        return false;
    }
    const std::string der = PemToDer(ReadFileBytes(dir / L"ca.pem"));
    if (der.empty() || !CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()),
                                                                static_cast<DWORD>(der.size()))) {
        ADD_FAILURE() << "cannot trust the test CA, error " << GetLastError();
        return false;
    }
    return true;
}

std::uint16_t PickFreePort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    std::uint16_t port = 0;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        closesocket(probe);
    }
    WSACleanup();
    return port;
}

// Connects to 127.0.0.1:`port` and, when that works, hands the socket to `use` before closing it.
template <typename Use>
bool WithLoopbackConnection(std::uint16_t port, Use use) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    bool connected = false;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected) use(probe);
        closesocket(probe);
    }
    WSACleanup();
    return connected;
}

bool AcceptsConnections(std::uint16_t port) {
    return WithLoopbackConnection(port, [](SOCKET) {});
}

// nginx runs as one process and writes a request's log line in the same turn of its event loop as
// the last bytes of the answer, but the client may read those bytes and go on first. Once nginx
// has dealt with a later connection, every answer a client has seen is in the log. The connection
// sends a TLS record header longer than any record may be, which nginx answers with an alert and
// a close at once, without a line in the access log.
void WaitUntilAnswersAreLogged(std::uint16_t port) {
    WithLoopbackConnection(port, [](SOCKET probe) {
        const DWORD limitMs = 10000;
        setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
        const char oversized[] = {0x16, 0x03, 0x01, static_cast<char>(0xff), static_cast<char>(0xff)};
        if (send(probe, oversized, sizeof oversized, 0) != static_cast<int>(sizeof oversized)) return;
        char answer[64];
        while (recv(probe, answer, sizeof answer, 0) > 0) {
        }
    });
}

std::string NginxConfig(const std::string& site, const std::string& certs, const std::string& root,
                        std::uint16_t port, const std::string& extra) {
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << Quoted(site + "/nginx.pid") << ";\n"
         << "error_log " << Quoted(site + "/error.log") << " warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format quorvel '$request_method\\t$request_uri\\t$status\\t$http_user_agent';\n"
         << "  access_log " << Quoted(site + "/access.log") << " quorvel;\n"
         << "  client_body_temp_path " << Quoted(site + "/temp/body") << ";\n"
         << "  proxy_temp_path " << Quoted(site + "/temp/proxy") << ";\n"
         << "  fastcgi_temp_path " << Quoted(site + "/temp/fastcgi") << ";\n"
         << "  uwsgi_temp_path " << Quoted(site + "/temp/uwsgi") << ";\n"
         << "  scgi_temp_path " << Quoted(site + "/temp/scgi") << ";\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << " ssl;\n"
         << "    server_name localhost;\n"
         << "    ssl_certificate " << Quoted(certs + "/localhost.pem") << ";\n"
         << "    ssl_certificate_key " << Quoted(certs + "/localhost.key") << ";\n"
         << "    root " << Quoted(root) << ";\n"
         << "    " << extra << "\n"
         << "  }\n"
         << "}\n";
    return conf.str();
}

}  // namespace

std::string TlsSite::CaCertificateDer() {
    if (!EnsureCertificates()) return {};
    return PemToDer(ReadFileBytes(FixtureDirectory() / L"ca.pem"));
}

TlsSite::TlsSite(const fs::path& documentRoot) : TlsSite(documentRoot, Options{}) {}

TlsSite::TlsSite(const fs::path& documentRoot, Options options) {
    if (!EnsureCertificates()) return;
    static std::atomic<unsigned> counter{0};
    siteDir_ = FixtureDirectory() / L"sites" /
               (std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
                std::to_wstring(GetTickCount()));
    std::error_code ignored;
    fs::create_directories(siteDir_ / L"temp", ignored);
    // Another process may take the picked port before nginx binds it; then nginx exits and the
    // next attempt uses a new port.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) running_ = StartOnce(documentRoot, options);
    if (!running_) {
        ADD_FAILURE() << "nginx did not start:\n" << ReadFileBytes(siteDir_ / L"error.log")
                      << ReadFileBytes(siteDir_ / L"run.log");
    }
}

bool TlsSite::StartOnce(const fs::path& documentRoot, const Options& options) {
    port_ = PickFreePort();
    if (port_ == 0) return false;
    const std::string site = UnixPath(siteDir_);
    std::error_code ignored;
    fs::remove(siteDir_ / L"nginx.pid", ignored);
    fs::remove(siteDir_ / L"error.log", ignored);
    WriteFileBytes(siteDir_ / L"nginx.conf", NginxConfig(site, UnixPath(FixtureDirectory()), UnixPath(documentRoot),
                                                         port_, options.extraServerConfig));
    std::ostringstream script;
    script << "exec " << kTimeout << " -s TERM " << options.lifetime.count() << " " << kNginx << " -p "
           << Quoted(site + "/") << " -c " << Quoted(site + "/nginx.conf") << " -e " << Quoted(site + "/error.log")
           << " >" << Quoted(site + "/run.log") << " 2>&1\n";
    WriteFileBytes(siteDir_ / L"start.sh", script.str());
    if (!StartUnixScript(siteDir_ / L"start.sh", options.lifetime + std::chrono::seconds(5))) return false;

    bool serving = false;
    const bool settled = WaitFor(
        [&] {
            serving = fs::exists(siteDir_ / L"nginx.pid", ignored) && AcceptsConnections(port_);
            return serving || ReadFileBytes(siteDir_ / L"error.log").find("[emerg]") != std::string::npos;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(20));
    if (settled) return serving;  // serving, or refused its configuration
    StopByPidFile();  // started but never reachable: do not leave it for the next attempt
    return false;
}

TlsSite::~TlsSite() {
    Stop();
    if (!siteDir_.empty()) {
        std::error_code ignored;
        fs::remove_all(siteDir_, ignored);
    }
}

void TlsSite::Stop() {
    if (!running_) return;
    running_ = false;
    StopByPidFile();
}

void TlsSite::StopByPidFile() {
    const std::string pid = ReadFileBytes(siteDir_ / L"nginx.pid");
    const std::size_t digits = pid.find_first_not_of("0123456789");
    const std::string number = pid.substr(0, digits);
    if (number.empty()) return;
    // Stop by the pid nginx wrote and wait until that process is gone.
    const int status = RunUnixCommands(siteDir_,
                                       "kill -TERM " + number + " 2>/dev/null\n"
                                       "i=0\nwhile kill -0 " + number + " 2>/dev/null; do\n"
                                       "  i=$((i+1)); [ $i -gt 200 ] && kill -KILL " + number + " && exit 1\n"
                                       "  sleep 0.05\ndone\nexit 0",
                                       std::chrono::seconds(20));
    if (status != 0) ADD_FAILURE() << "nginx (pid " << number << ") did not stop cleanly";
}

std::wstring TlsSite::Url(std::wstring_view path) const {
    return L"https://localhost:" + std::to_wstring(port_) + std::wstring(path);
}

std::vector<TlsRequestRecord> TlsSite::Requests() const {
    if (running_) WaitUntilAnswersAreLogged(port_);
    std::vector<TlsRequestRecord> records;
    std::istringstream log(ReadFileBytes(siteDir_ / L"access.log"));
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() < 4) continue;
        records.push_back(TlsRequestRecord{fields[0], fields[1], std::atoi(fields[2].c_str()), fields[3]});
    }
    return records;
}

std::vector<std::string> TlsSite::RequestedTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : Requests()) targets.push_back(request.target);
    return targets;
}

}  // namespace quorvel::test
