// A connection that breaks once the request has gone out, whatever code the platform stores for it,
// against certificate verdicts, which stay final: real transfers over TLS to nginx on loopback. The
// one thing faked is the code a completion reports (Wine keeps SEC_E_INCOMPLETE_MESSAGE when its
// header read times out inside a TLS record, which no loopback server can make it do on cue).
#include "net/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "net/transfer_sinks.h"
#include "support/case_name.h"
#include "support/import_patch.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "update/session_options.h"
#include "util/error_text.h"
#include "util/text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::ImportPatch;

constexpr DWORD kIncompleteMessage = 0x80090318u;  // SEC_E_INCOMPLETE_MESSAGE
constexpr DWORD kDecryptFailure = 0x80090330u;     // SEC_E_DECRYPT_FAILURE

// What a request's completion becomes: the REQUEST_ERROR of `api` with `code` instead of
// `completion`, after a SECURE_FAILURE with `certificateFlags` where those are set. With
// `hideRequestSent`, the request is never reported as gone out.
struct StoredCode {
    DWORD completion = 0;
    DWORD api = 0;
    DWORD code = 0;
    DWORD certificateFlags = 0;
    bool hideRequestSent = false;
};

// Wraps the status callback of every request this test exe opens for a path containing `target`,
// so WinHTTP and the server do the real work and only the chosen completion of the first
// `failures` such requests reports `stored` instead.
class StoredCodeSpy {
public:
    StoredCodeSpy(std::wstring target, StoredCode stored, int failures) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
        stored_ = stored;
        failuresLeft_ = failures;
        injected_ = 0;
        targeted_.clear();
        openOriginal_ = reinterpret_cast<decltype(&WinHttpOpenRequest)>(open_.Original());
        setOriginal_ = reinterpret_cast<decltype(&WinHttpSetStatusCallback)>(set_.Original());
    }
    bool Installed() const { return open_.Installed() && set_.Installed(); }
    static int Injected() {
        std::lock_guard lock(mutex_);
        return injected_;
    }

private:
    static HINTERNET WINAPI Open(HINTERNET connection, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                                 LPCWSTR* types, DWORD flags) {
        const HINTERNET request = openOriginal_(connection, verb, path, version, referrer, types, flags);
        std::lock_guard lock(mutex_);
        if (request != nullptr && path != nullptr && std::wstring(path).find(target_) != std::wstring::npos) {
            targeted_.insert(request);
        }
        return request;
    }
    static WINHTTP_STATUS_CALLBACK WINAPI Set(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                              DWORD_PTR reserved) {
        {
            std::lock_guard lock(mutex_);
            inner_ = callback;
        }
        return setOriginal_(handle, &Callback, flags, reserved);
    }
    static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
        WINHTTP_STATUS_CALLBACK inner = nullptr;
        bool replace = false;
        StoredCode stored;
        {
            std::lock_guard lock(mutex_);
            inner = inner_;
            stored = stored_;
            const bool targeted = targeted_.count(handle) != 0;
            if (targeted && stored.hideRequestSent && status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) return;
            if (targeted && status == stored.completion && failuresLeft_ > 0) {
                --failuresLeft_;
                ++injected_;
                targeted_.erase(handle);  // one fault per request
                replace = true;
            }
            if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) targeted_.erase(handle);
        }
        if (!replace) {
            inner(handle, context, status, info, length);
            return;
        }
        if (stored.certificateFlags != 0) {
            DWORD flags = stored.certificateFlags;
            inner(handle, context, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, &flags, sizeof flags);
        }
        WINHTTP_ASYNC_RESULT result{stored.api, stored.code};
        inner(handle, context, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &result, sizeof result);
    }

    static inline std::mutex mutex_;
    static inline std::wstring target_;
    static inline StoredCode stored_;
    static inline int failuresLeft_ = 0;
    static inline int injected_ = 0;
    static inline std::set<HINTERNET> targeted_;
    static inline WINHTTP_STATUS_CALLBACK inner_ = nullptr;
    static inline decltype(&WinHttpOpenRequest) openOriginal_ = nullptr;
    static inline decltype(&WinHttpSetStatusCallback) setOriginal_ = nullptr;

    ImportPatch open_{"winhttp.dll", "WinHttpOpenRequest", reinterpret_cast<void*>(&Open)};
    ImportPatch set_{"winhttp.dll", "WinHttpSetStatusCallback", reinterpret_cast<void*>(&Set)};
};

const std::string kContent = test::PatternBytes(700000);

class LostConnection : public testing::Test {
protected:
    void SetUp() override {
        test::WriteFileBytes(root / L"update" / L"Data" / L"A.bmd", kContent);
        test::WriteFileBytes(root / L"update" / L"manifest.txt", test::ManifestLine("Data/A.bmd", kContent));
        ASSERT_TRUE(site.ok());
    }

    // Waits of 10 ms within a second: a file that breaks off for good fails in about a second.
    static HttpSessionOptions Options() {
        HttpSessionOptions options = UpdateSessionOptions();
        options.retry.waits = {10ms};
        options.retry.budget = 1s;
        options.retrySeed = 1;
        return options;
    }

    std::size_t FileRequests() const {
        const auto targets = site.RequestedTargets();
        return static_cast<std::size_t>(std::count(targets.begin(), targets.end(), "/update/Data/A.bmd"));
    }

    test::TempDir root;
    test::TlsSite site{root.path()};
    StopSignal cancel;
};

struct StoredCodeCase {
    const char* name;
    StoredCode stored;
    bool retried;
    DWORD finalCode;  // of a case that is not retried
};
void PrintTo(const StoredCodeCase& value, std::ostream* out) { *out << value.name; }

class StoredCodeAfterTheRequest : public LostConnection, public testing::WithParamInterface<StoredCodeCase> {};

TEST_P(StoredCodeAfterTheRequest, IsRetriedUnlessItIsACertificateVerdict) {
    const StoredCodeCase& c = GetParam();
    StoredCodeSpy spy(L"/Data/A.bmd", c.stored, 1);
    ASSERT_TRUE(spy.Installed());
    HttpSession session(Options());
    std::string body;
    MemorySink sink(body);
    std::vector<TransferFailure> notices;
    TransferRequest request;
    request.cancel = &cancel;
    request.onRetry = [&](const RetryNotice& notice) {
        if (notice.waiting) notices.push_back(notice.failure);
    };
    TransferFailure failure;

    const bool ok = session.Get(site.Url(L"/update/Data/A.bmd"), sink, request, failure);

    EXPECT_EQ(StoredCodeSpy::Injected(), 1);
    EXPECT_EQ(ok, c.retried) << "step " << static_cast<int>(failure.step) << " code " << failure.code;
    if (c.retried) {
        EXPECT_TRUE(body == kContent) << "held " << body.size();
        EXPECT_EQ(FileRequests(), 2u);
        ASSERT_EQ(notices.size(), 1u);
        // A code of the TLS layer once the request is out reads as the connection it broke.
        const bool tlsLayer = c.stored.code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || (c.stored.code & 0x80000000u) != 0;
        EXPECT_EQ(notices[0].code, tlsLayer ? static_cast<DWORD>(ERROR_WINHTTP_CONNECTION_ERROR) : c.stored.code);
        EXPECT_FALSE(notices[0].timedOut);
    } else {
        EXPECT_EQ(failure.step, TransferStep::Send);
        EXPECT_EQ(failure.code, c.finalCode);
        EXPECT_EQ(FileRequests(), 1u) << "a final failure is not tried again";
        EXPECT_TRUE(notices.empty());
    }
}

constexpr DWORD kSendComplete = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;
constexpr DWORD kHeaders = WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE;
constexpr DWORD kRead = WINHTTP_CALLBACK_STATUS_READ_COMPLETE;

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredCodeAfterTheRequest,
    testing::Values(
        // Wine reads the headers inside its send step and keeps the code of the TLS layer there.
        StoredCodeCase{"IncompleteMessageInWinesSendStep", {kSendComplete, API_SEND_REQUEST, kIncompleteMessage}, true,
                       0},
        StoredCodeCase{"IncompleteMessageWaitingForTheHeaders", {kHeaders, API_RECEIVE_RESPONSE, kIncompleteMessage},
                       true, 0},
        StoredCodeCase{"IncompleteMessageReadingTheBody", {kRead, API_READ_DATA, kIncompleteMessage}, true, 0},
        StoredCodeCase{"DecryptFailureReadingTheBody", {kRead, API_READ_DATA, kDecryptFailure}, true, 0},
        StoredCodeCase{"ChannelErrorWaitingForTheHeaders",
                       {kHeaders, API_RECEIVE_RESPONSE, ERROR_WINHTTP_SECURE_CHANNEL_ERROR}, true, 0},
        StoredCodeCase{"UnlistedCodeWaitingForTheHeaders",
                       {kHeaders, API_RECEIVE_RESPONSE, ERROR_WINHTTP_INTERNAL_ERROR}, true, 0},
        // Before the request went out the same code is no proof of a working connection.
        StoredCodeCase{"IncompleteMessageBeforeTheRequestWentOut",
                       {kSendComplete, API_SEND_REQUEST, kIncompleteMessage, 0, true}, false, kIncompleteMessage},
        StoredCodeCase{"CertificateVerdictCode", {kHeaders, API_RECEIVE_RESPONSE, ERROR_WINHTTP_SECURE_FAILURE}, false,
                       ERROR_WINHTTP_SECURE_FAILURE},
        StoredCodeCase{"UntrustedAuthorityCode", {kSendComplete, API_SEND_REQUEST, ERROR_WINHTTP_SECURE_INVALID_CA},
                       false, ERROR_WINHTTP_SECURE_INVALID_CA},
        // Windows tells its verdict beside the code; a channel error with one is a refused certificate.
        StoredCodeCase{"ChannelErrorWithACertificateVerdict",
                       {kSendComplete, API_SEND_REQUEST, ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
                        WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA},
                       false, ERROR_WINHTTP_SECURE_FAILURE}),
    quorvel::test::CaseName());

TEST_F(LostConnection, AServerNotNamedInItsCertificateStaysFinalAfterAnotherNameOfItAnswered) {
    HttpSession session(Options());
    std::string body;
    MemorySink sink(body);
    TransferRequest request;
    request.cancel = &cancel;
    TransferFailure failure;
    ASSERT_TRUE(session.Get(site.Url(L"/update/manifest.txt"), sink, request, failure));

    // The certificate names localhost only: Wine refuses 127.0.0.1 with a channel error before any
    // request goes out, and the session's answer from localhost proves nothing about it.
    const std::wstring byAddress = L"https://127.0.0.1:" + std::to_wstring(site.port()) + L"/update/Data/A.bmd";
    int attempts = 0;
    request.onRetry = [&](const RetryNotice& notice) { attempts += notice.waiting ? 1 : 0; };
    EXPECT_FALSE(session.Get(byAddress, sink, request, failure));
    EXPECT_EQ(failure.step, TransferStep::Send);
    EXPECT_TRUE(failure.code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || IsCertificateVerdict(failure.code))
        << failure.code;
    EXPECT_FALSE(failure.timedOut);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(FileRequests(), 0u);
}

// A redirect sends the request somewhere it has not gone out yet: what stops it there is judged as
// before any request, and a redirect the session refuses is final however far the request got.
TEST(LostConnectionRedirect, ARedirectThatCannotBeFollowedIsNotTriedAgain) {
    test::TempDir root;
    test::WriteFileBytes(root / L"update" / L"Data" / L"A.bmd", kContent);
    // To plain HTTP (refused by the session), and to an address the certificate does not name.
    const std::string redirects =
        "location = /update/plain { return 302 http://127.0.0.1:$server_port/update/Data/A.bmd; }\n"
        "location = /update/address { return 302 https://127.0.0.1:$server_port/update/Data/A.bmd; }";
    test::TlsSite site{root.path(), test::TlsSite::Options{redirects, std::chrono::seconds(120)}};
    ASSERT_TRUE(site.ok());
    HttpSessionOptions options = UpdateSessionOptions();
    options.retry.waits = {10ms};
    options.retry.budget = 1s;
    HttpSession session(options);
    for (const char* path : {"/update/plain", "/update/address"}) {
        SCOPED_TRACE(path);
        std::string body;
        MemorySink sink(body);
        int retries = 0;
        TransferRequest request;
        request.onRetry = [&](const RetryNotice& notice) { retries += notice.waiting ? 1 : 0; };
        TransferFailure failure;
        EXPECT_FALSE(session.Get(site.Url(Utf8ToWide(path)), sink, request, failure));
        EXPECT_EQ(failure.step, TransferStep::Send);
        EXPECT_NE(failure.code, static_cast<DWORD>(ERROR_WINHTTP_CONNECTION_ERROR));
        EXPECT_EQ(retries, 0) << "code " << failure.code;
    }
    const auto targets = site.RequestedTargets();
    EXPECT_EQ(targets, (std::vector<std::string>{"/update/plain", "/update/address"}));
}

TEST_F(LostConnection, TheUpdateRunRetriesACutLinkAndOtherwiseNamesTheDroppedConnection) {
    struct Case {
        const char* name;
        int failures;
        bool updated;
    };
    const Case cases[] = {{"cut once", 1, true}, {"cut on every attempt", 1 << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir client;
        StoredCodeSpy spy(L"/Data/A.bmd", {kHeaders, API_RECEIVE_RESPONSE, kIncompleteMessage}, c.failures);
        ASSERT_TRUE(spy.Installed());
        LauncherConfig config;
        config.baseUrl = site.Url(L"/update/");
        std::wstring error;

        EXPECT_EQ(test::RunUpdate(client.path(), config, {}, cancel, error, Options()), c.updated) << error;
        if (c.updated) {
            EXPECT_TRUE(test::ReadFileBytes(client / L"Data" / L"A.bmd") == kContent);
        } else {
            EXPECT_EQ(error, L"Falha no download: " + WindowsErrorText(ERROR_WINHTTP_CONNECTION_ERROR));
            EXPECT_EQ(error.find(L"Erro desconhecido"), std::wstring::npos) << error;
            EXPECT_GE(StoredCodeSpy::Injected(), 2);
        }
        EXPECT_TRUE(test::TemporaryFilesBelow(client.path()).empty());
    }
}

}  // namespace
}  // namespace quorvel
