// What a whole update run makes of a host that fails for a moment or for good: the run's primary
// and fallback hosts on loopback, with waits and windows shortened so every row takes about a second.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/import_patch.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "support/wait_for.h"
#include "update/client_updater.h"
#include "update/session_options.h"
#include "util/error_text.h"
#include "util/stop_signal.h"
#include "util/support_log.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;
using test::PatternBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

const std::string kFile = "/update/Data/A.bmd";
const std::string kManifest = "/update/manifest.txt";

// Waits of 100, 200 and 400 ms: a file gets attempts at about 0, 0.1, 0.3 and 0.7 s, and its
// budget ends just before a fifth would start (1.1 s), so the count holds while an attempt takes
// under about 0.2 s; a manifest gets 0, 0.1 and 0.3 s. Time-outs of 700 ms; a window of 600 ms in
// which 100 bytes must come, and a floor of 1 KiB/s.
HttpSessionOptions FaultOptions() {
    HttpSessionOptions options = UpdateSessionOptions();
    options.sendTimeoutMs = 700;
    options.receiveTimeoutMs = 700;
    options.lowSpeedBytes = 100;
    options.lowSpeedWindow = 600ms;
    options.lowSpeedFloorBytesPerSecond = 1024;
    options.retry.waits = {100ms, 200ms, 400ms};
    options.retry.spread = RetrySpread::None;  // the attempt counts above are those of the exact waits
    options.retry.budget = 1090ms;
    options.retry.shortBudget = 500ms;
    return options;
}

const std::string kOld = "old A";
const std::string kContent = PatternBytes(300000);

class RetryFaults : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(client / L"Data" / L"A.bmd", kOld);
        config.baseUrl = sources.primaryBaseUrl;
        // Answers that stall must not hold back the attempt after them.
        primary.ServeConcurrently();
        fallback.ServeConcurrently();
        primary.Serve(kManifest, HttpResponse::Ok(ManifestLine("Data/A.bmd", kContent)));
    }

    bool RunUpdate() {
        UpdateRequest request = UpdateRequestOf(config);
        request.serverQuietNotice = serverQuiet;
        outcome = UpdateClient(client, request, sources, progress.Callback(), cancel, options);
        error = outcome.message;
        return outcome.ok();
    }

    bool ShowedMessage(const std::wstring& text) const {
        const auto messages = progress.Messages();
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    // Nothing but the old file or the new one, and no download file.
    void ExpectNothingLeftBehind(bool updated) {
        EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
        EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == (updated ? kContent : kOld));
        EXPECT_EQ(test::ListTreeVerbatim(client).size(), 2u) << "the folder and its one file";
    }

    HttpTestServer primary;
    HttpTestServer fallback;
    const UpdateSources sources{primary.Url("/update/"), fallback.Url("/update/"), {}};
    const std::wstring primaryFileUrl = sources.primaryBaseUrl + L"Data/A.bmd";
    test::TempDir root;
    fs::path client = root / L"client";
    LauncherConfig config;  // on the run's primary
    HttpSessionOptions options = FaultOptions();
    std::chrono::milliseconds serverQuiet = kServerQuietNotice;
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::wstring error;
};

HttpResponse Cut(std::string body, std::size_t limit, HttpResponse::Ranges ranges, std::string etag = "\"v1\"") {
    HttpResponse response = HttpResponse::Ok(std::move(body));
    response.bodyLimit = limit;
    response.ranges = ranges;
    response.etag = std::move(etag);
    return response;
}

HttpResponse Resumable(std::string body, HttpResponse::Ranges ranges, std::string etag) {
    HttpResponse response = HttpResponse::Ok(std::move(body));
    response.ranges = ranges;
    response.etag = std::move(etag);
    return response;
}

struct FaultCase {
    const char* name;
    // Scripts the fault on the two servers; the primary already serves the manifest.
    std::function<void(HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions& options)> fault;
    UpdateFailure failure;
    std::function<std::wstring(const std::wstring& primaryFileUrl)> error;  // the run's message when it fails
    std::size_t primaryFileRequests;
    std::size_t fallbackFileRequests;
    const wchar_t* statusWhileWaiting = nullptr;  // a retry text the player must have seen
};
void PrintTo(const FaultCase& value, std::ostream* out) { *out << value.name; }

const std::string kOtherContent = PatternBytes(300001).substr(1);

const FaultCase kFaultCases[] = {
    {"RefusedForAMomentThenBack",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Ok(kContent));
         // The manifest's first two attempts meet a closed port; the third finds it open again.
         primary.RefuseConnectionsFor(200ms);
     },
     UpdateFailure::None, {}, 1, 0, L"Conexao perdida. Tentando de novo em 1 s..."},
    {"ServiceUnavailableTwiceThenTheFile",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions&) {
         primary.Serve(kFile, std::vector<HttpResponse>{HttpResponse::Status(503), HttpResponse::Status(503),
                                                        HttpResponse::Ok(kContent)});
     },
     UpdateFailure::None, {}, 3, 0},
    {"ServiceUnavailableWithRetryAfterTwiceThenTheFile",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions& options) {
         options.retry.budget = 5s;
         primary.Serve(kFile, std::vector<HttpResponse>{HttpResponse::RetryAfter(503, 1),
                                                        HttpResponse::RetryAfter(503, 1), HttpResponse::Ok(kContent)});
     },
     UpdateFailure::None, {}, 3, 0, L"Servidor indisponivel. Tentando de novo em 1 s..."},
    {"RetryAfterWithLeadingZerosBeyondTheBudget",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         // Two minutes, written with ten digits: more than the file's budget, so the primary is not
         // asked again a moment later and the mirror delivers.
         HttpResponse busy = HttpResponse::Status(503);
         busy.headers.emplace_back("Retry-After", "0000000120");
         primary.Serve(kFile, std::vector<HttpResponse>{busy, HttpResponse::Ok(kContent)});
         fallback.Serve(kFile, HttpResponse::Ok(kContent));
     },
     UpdateFailure::None, {}, 1, 1},
    {"EveryPassingStatusIsRetried",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions& options) {
         options.retry.waits = {10ms};
         std::vector<HttpResponse> answers;
         for (const int status : {408, 429, 500, 502, 504}) answers.push_back(HttpResponse::Status(status));
         answers.push_back(HttpResponse::Ok(kContent));
         primary.Serve(kFile, answers);
     },
     UpdateFailure::None, {}, 6, 0},
    {"HeadersThatNeverComeOnce",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions& options) {
         options.retry.budget = 3s;  // the first attempt alone takes most of a second
         HttpResponse late = HttpResponse::Ok(kContent);
         late.delay = 10s;
         primary.Serve(kFile, std::vector<HttpResponse>{late, HttpResponse::Ok(kContent)});
     },
     UpdateFailure::None, {}, 2, 0},
    {"CutBodyResumedUntilWhole",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions&) {
         // 100,000 bytes an answer: three answers, each resumed where the last stopped.
         primary.Serve(kFile, Cut(kContent, 100000, HttpResponse::Ranges::Honour));
     },
     UpdateFailure::None, {}, 3, 0},
    {"StallMidBodyResumed",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions& options) {
         options.retry.budget = 3s;  // the stall takes most of a second to be found
         HttpResponse stall = Cut(kContent, 150000, HttpResponse::Ranges::Honour);
         stall.linger = 10s;
         primary.Serve(kFile, std::vector<HttpResponse>{
                                  stall, Resumable(kContent, HttpResponse::Ranges::Honour, "\"v1\"")});
     },
     UpdateFailure::None, {}, 2, 0},
    {"ChunkedAnswerThatBreaksOff",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions&) {
         HttpResponse chunked = Cut(kContent, 120000, HttpResponse::Ranges::Honour);
         chunked.chunked = true;
         chunked.cutAnswers = 1;
         primary.Serve(kFile, chunked);
     },
     UpdateFailure::None, {}, 2, 0},
    {"PartialAnswerOfAnotherVersionStartsOver",
     [](HttpTestServer& primary, HttpTestServer&, HttpSessionOptions&) {
         // The file changes after the first answer, and the server ignores If-Range.
         primary.Serve(kFile, std::vector<HttpResponse>{
                                  Cut(kOtherContent, 100000, HttpResponse::Ranges::Honour),
                                  Resumable(kContent, HttpResponse::Ranges::IgnoreIfRange, "\"v2\"")});
     },
     UpdateFailure::None, {}, 3, 0},
    {"PrimaryFileMissingFallbackHasIt",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Status(404));
         fallback.Serve(kFile, HttpResponse::Ok(kContent));
     },
     UpdateFailure::None, {}, 1, 1},
    {"PrimaryServesWrongBytesFallbackHasTheFile",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Ok(kOtherContent));
         fallback.Serve(kFile, HttpResponse::Ok(kContent));
     },
     UpdateFailure::None, {}, 1, 1},
    {"PrimaryKeepsFailingFallbackHasTheFile",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Status(500));
         fallback.Serve(kFile, HttpResponse::Ok(kContent));
     },
     UpdateFailure::None, {}, 4, 1},
    {"NotFoundAnywhere",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Status(404));
         fallback.Serve(kFile, HttpResponse::Status(404));
     },
     UpdateFailure::Download,
     [](const std::wstring& url) { return L"Servidor HTTP retornou status 404 para " + url; },
     1, 1},
    {"ForbiddenIsFinalAtOnce",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Status(403));
         fallback.Serve(kFile, HttpResponse::Status(403));
     },
     UpdateFailure::Download,
     [](const std::wstring& url) { return L"Servidor HTTP retornou status 403 para " + url; },
     1, 1},
    {"WrongDigestEverywhere",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Ok(kOtherContent));
         fallback.Serve(kFile, HttpResponse::Ok(kOtherContent));
     },
     UpdateFailure::DigestMismatch,
     [](const std::wstring&) { return std::wstring(L"SHA-256 divergente. Arquivo rejeitado: Data/A.bmd"); },
     1, 1},
    {"LongerBodyEverywhere",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, HttpResponse::Ok(kContent + "x"));
         fallback.Serve(kFile, HttpResponse::Ok(kContent + "x"));
     },
     UpdateFailure::SizeMismatch,
     [](const std::wstring&) { return std::wstring(L"Tamanho divergente apos download: Data/A.bmd"); },
     1, 1},
    {"ShorterCompleteAnswerEverywhere",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         // Its Content-Length honoured: the whole answer came, and it is not the whole file.
         primary.Serve(kFile, HttpResponse::Ok(kContent.substr(0, kContent.size() - 10)));
         fallback.Serve(kFile, HttpResponse::Ok(kContent.substr(0, kContent.size() - 10)));
     },
     UpdateFailure::SizeMismatch,
     [](const std::wstring&) { return std::wstring(L"Tamanho divergente apos download: Data/A.bmd"); },
     1, 1},
    {"ResumeBeyondTheServersFileEnd",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         // The body broke off; the resume is refused as past the end of a shorter file.
         primary.Serve(kFile, std::vector<HttpResponse>{Cut(kContent, 100000, HttpResponse::Ranges::Honour),
                                                        HttpResponse::Status(416)});
         fallback.Serve(kFile, HttpResponse::Status(404));
     },
     UpdateFailure::SizeMismatch,
     [](const std::wstring&) { return std::wstring(L"Tamanho divergente apos download: Data/A.bmd"); },
     2, 1},
    {"BodyThatAlwaysBreaksOffWithoutRanges",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         // Never further than the first answer: the budget runs out after four attempts.
         primary.Serve(kFile, Cut(kContent, 100000, HttpResponse::Ranges::None));
         fallback.Serve(kFile, HttpResponse::Status(404));
     },
     UpdateFailure::Download,
     [](const std::wstring&) { return L"Erro lendo arquivo: " + WindowsErrorText(ERROR_HANDLE_EOF); },
     4, 1},
    {"ChangedTwiceWhileResuming",
     [](HttpTestServer& primary, HttpTestServer& fallback, HttpSessionOptions&) {
         primary.Serve(kFile, std::vector<HttpResponse>{
                                  Cut(kOtherContent, 100000, HttpResponse::Ranges::Honour),
                                  Cut(kContent, 100000, HttpResponse::Ranges::IgnoreIfRange, "\"v2\""),
                                  Cut(kContent, 100000, HttpResponse::Ranges::IgnoreIfRange, "\"v2\""),
                                  Resumable(kContent, HttpResponse::Ranges::IgnoreIfRange, "\"v3\"")});
         fallback.Serve(kFile, HttpResponse::Status(404));
     },
     UpdateFailure::Download,
     [](const std::wstring& url) { return L"Arquivo alterado no servidor durante o download: " + url; },
     4, 1},
};

class RetryFaultTable : public RetryFaults, public testing::WithParamInterface<FaultCase> {};

TEST_P(RetryFaultTable, EndsWithTheFileOrTheRightMessageAfterTheRightAttempts) {
    const FaultCase& c = GetParam();
    c.fault(primary, fallback, options);
    const bool updated = c.failure == UpdateFailure::None;

    const bool ok = RunUpdate();
    EXPECT_EQ(ok, updated) << error;
    EXPECT_EQ(outcome.failure, c.failure);
    if (!updated) {
        EXPECT_EQ(error, c.error(primaryFileUrl));
    } else {
        EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    }
    if (ok) {
        EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    }
    EXPECT_EQ(primary.CountRequests(kFile), c.primaryFileRequests);
    EXPECT_EQ(fallback.CountRequests(kFile), c.fallbackFileRequests);
    EXPECT_EQ(primary.CountRequests(kManifest), 1u);
    EXPECT_EQ(fallback.CountRequests(kManifest), 0u);
    if (c.statusWhileWaiting != nullptr) {
        EXPECT_TRUE(ShowedMessage(c.statusWhileWaiting));
    }
    ExpectNothingLeftBehind(updated);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryFaultTable, testing::ValuesIn(kFaultCases), quorvel::test::CaseName());

TEST_F(RetryFaults, ResumedRequestsAskForTheRestWithTheFirstValidator) {
    primary.Serve(kFile, Cut(kContent, 100000, HttpResponse::Ranges::Honour));
    ASSERT_TRUE(RunUpdate()) << error;
    std::vector<std::string> ranges;
    for (const auto& request : primary.Requests()) {
        if (request.target == kFile) ranges.push_back(request.Header("Range") + " " + request.Header("If-Range"));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{" ", "bytes=100000- \"v1\"", "bytes=200000- \"v1\""}));
}

TEST_F(RetryFaults, AChangedFileStartsOverWithoutARange) {
    primary.Serve(kFile, std::vector<HttpResponse>{
                             Cut(kOtherContent, 100000, HttpResponse::Ranges::Honour),
                             Resumable(kContent, HttpResponse::Ranges::IgnoreIfRange, "\"v2\"")});
    ASSERT_TRUE(RunUpdate()) << error;
    const auto requests = primary.Requests();
    ASSERT_EQ(requests.size(), 4u);  // the manifest and three file requests
    EXPECT_EQ(requests[2].Header("Range"), "bytes=100000-");
    EXPECT_EQ(requests[3].Header("Range"), "") << "the whole file again, not appended to the old one";
}

TEST_F(RetryFaults, ADrippingManifestSendsTheRunToTheFallback) {
    // 60 bytes every 200 ms pass the 100-byte window but not the floor of 1 KiB/s.
    HttpResponse drip = HttpResponse::Ok(PatternBytes(100000));
    drip.trickleBytes = 60;
    drip.trickleInterval = 200ms;
    primary.Serve(kManifest, drip);
    fallback.Serve(kManifest, HttpResponse::Ok(ManifestLine("Data/A.bmd", kContent)));
    fallback.Serve(kFile, HttpResponse::Ok(kContent));

    const auto started = Clock::now();
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(primary.CountRequests(kManifest), 1u) << "a host that crawls gets no fresh budget";
    EXPECT_EQ(fallback.CountRequests(kManifest), 1u);
    EXPECT_EQ(fallback.CountRequests(kFile), 1u);
    EXPECT_EQ(primary.CountRequests(kFile), 0u);
    ExpectNothingLeftBehind(true);
}

// When each request of some targets reached the server, recorded on the server's thread.
class Arrivals {
public:
    // `answers` with each one marking its arrival under `host`.
    std::vector<HttpResponse> Marked(char host, std::vector<HttpResponse> answers) {
        for (HttpResponse& answer : answers) {
            answer.onRequest = [this, host] {
                std::lock_guard lock(mutex_);
                arrivals_.emplace_back(host, Clock::now());
            };
        }
        return answers;
    }
    // The hosts in the order their requests came.
    std::string Order() const {
        std::lock_guard lock(mutex_);
        std::string order;
        for (const auto& arrival : arrivals_) order.push_back(arrival.first);
        return order;
    }
    // The shortest time between two requests to one host.
    std::chrono::milliseconds ShortestGap() const {
        std::lock_guard lock(mutex_);
        auto shortest = std::chrono::milliseconds::max();
        for (std::size_t i = 0; i < arrivals_.size(); ++i) {
            for (std::size_t j = i + 1; j < arrivals_.size(); ++j) {
                if (arrivals_[j].first != arrivals_[i].first) continue;
                shortest = std::min(shortest,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_[j].second -
                                                                                          arrivals_[i].second));
                break;
            }
        }
        return shortest;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<char, Clock::time_point>> arrivals_;
};

// The status texts up to the first that is not the manifest's, each once where it repeats.
std::vector<std::wstring> ManifestTexts(const std::vector<std::wstring>& messages) {
    std::vector<std::wstring> texts;
    for (const std::wstring& message : messages) {
        const bool manifest = message == L"Baixando manifesto de atualizacao..." ||
                              message.starts_with(L"Servidor indisponivel. Tentando de novo em ");
        if (!manifest) break;
        if (texts.empty() || texts.back() != message) texts.push_back(message);
    }
    return texts;
}

// A deploy at start (every answer 503 with Retry-After for a while): the manifest's short budget is
// for giving way to another host; with none, the run keeps asking for as long as a file would,
// when the server asks and counting each wait down.
TEST_F(RetryFaults, ADeployAtStartWithoutAFallbackIsRiddenOutCountingDownEachWait) {
    options.retry.budget = 6s;  // the short budget stays 500 ms, below the first Retry-After
    config.baseUrl = primary.Url("/update/v2/");  // not the built-in primary: no other host
    Arrivals arrivals;
    primary.Serve("/update/v2/manifest.txt",
                  arrivals.Marked('P', {HttpResponse::RetryAfter(503, 2), HttpResponse::RetryAfter(503, 1),
                                        HttpResponse::Ok(ManifestLine("Data/A.bmd", kContent))}));
    primary.Serve("/update/v2/Data/A.bmd", HttpResponse::Ok(kContent));

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(arrivals.Order(), "PPP");
    EXPECT_GE(arrivals.ShortestGap(), 950ms) << "no sooner than the server asked";
    const std::wstring asking = L"Baixando manifesto de atualizacao...";
    EXPECT_EQ(ManifestTexts(progress.Messages()),
              (std::vector<std::wstring>{asking, L"Servidor indisponivel. Tentando de novo em 2 s...",
                                         L"Servidor indisponivel. Tentando de novo em 1 s...", asking,
                                         L"Servidor indisponivel. Tentando de novo em 1 s...", asking}));
    ExpectNothingLeftBehind(true);
}

// The same on both hosts: each gives way to the other, and neither is asked again before the time
// its last answer asked for.
TEST_F(RetryFaults, ADeployOnBothHostsIsRiddenOutAskingThemInTurn) {
    options.retry.budget = 6s;
    Arrivals arrivals;
    const HttpResponse busy = HttpResponse::RetryAfter(503, 1);
    primary.Serve(kManifest, arrivals.Marked('P', {busy, busy, busy, HttpResponse::Ok(ManifestLine("Data/A.bmd", kContent))}));
    fallback.Serve(kManifest, arrivals.Marked('F', {busy}));
    primary.Serve(kFile, HttpResponse::Ok(kContent));

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(arrivals.Order(), "PFPFPFP");
    EXPECT_GE(arrivals.ShortestGap(), 950ms);
    EXPECT_FALSE(outcome.notes.primarySiteFailure) << "the files came from the primary";
    EXPECT_EQ(fallback.CountRequests(kFile), 0u);
    ExpectNothingLeftBehind(true);
}

// Hosts that never deliver end the run once the file budget has passed, asked in turn with the
// schedule's waits between their requests, and the fallback's failure is the run's.
TEST_F(RetryFaults, HostsThatKeepFailingEndTheRunAtTheFileBudget) {
    Arrivals arrivals;
    primary.Serve(kManifest, arrivals.Marked('P', {HttpResponse::Status(500)}));
    fallback.Serve(kManifest, arrivals.Marked('F', {HttpResponse::Status(500)}));

    const auto started = Clock::now();
    EXPECT_FALSE(RunUpdate());
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(error, L"Servidor HTTP retornou status 500 para " + sources.fallbackBaseUrl + L"manifest.txt");
    const std::string order = arrivals.Order();
    EXPECT_TRUE(order.starts_with("PPPF")) << order;
    EXPECT_NE(order.find("FP"), std::string::npos) << "the primary is asked again: " << order;
    EXPECT_GE(arrivals.ShortestGap(), 90ms) << "never sooner than the schedule's first step";
    ExpectNothingLeftBehind(false);
}

// While no byte comes from the server the status line says the launcher waits for it instead of
// naming the file; a countdown takes over while a retry waits.
struct QuietCase {
    const char* name;
    std::vector<HttpResponse> answers;
    const wchar_t* afterWaiting;  // a text that must follow the waiting text, if any
};
void PrintTo(const QuietCase& value, std::ostream* out) { *out << value.name; }

HttpResponse Late(HttpResponse response) {
    response.delay = 1500ms;
    return response;
}

HttpResponse PausedHalfway() {
    HttpResponse response = HttpResponse::Ok(kContent);
    response.trickleBytes = kContent.size() / 2;
    response.trickleInterval = 1500ms;
    return response;
}

class QuietServer : public RetryFaults, public testing::WithParamInterface<QuietCase> {};

TEST_P(QuietServer, TheStatusLineSaysTheLauncherWaitsForTheServer) {
    // The pauses are no stall.
    options.sendTimeoutMs = 5000;
    options.receiveTimeoutMs = 5000;
    options.lowSpeedWindow = 5s;
    options.retry.budget = 5s;
    serverQuiet = 300ms;
    primary.Serve(kFile, GetParam().answers);

    ASSERT_TRUE(RunUpdate()) << error;
    const std::wstring named = L"Atualizando: Data/A.bmd";
    const std::wstring waiting = L"Aguardando o servidor...";
    const auto& reports = progress.reports;
    const auto find = [&](const std::wstring& text, std::size_t from) {
        for (std::size_t i = from; i < reports.size(); ++i) {
            if (reports[i].message == text) return i;
        }
        return reports.size();
    };
    const std::size_t first = find(named, 0);
    const std::size_t wait = find(waiting, first);
    ASSERT_LT(wait, reports.size()) << "named at " << first;
    EXPECT_EQ(reports[wait].path, L"");
    EXPECT_EQ(reports[wait].percent, reports[wait - 1].percent) << "the bar holds";
    if (GetParam().afterWaiting != nullptr) {
        EXPECT_LT(find(GetParam().afterWaiting, wait), reports.size());
    }
    EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    ExpectNothingLeftBehind(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietServer,
    testing::Values(QuietCase{"HeadersLate", {Late(HttpResponse::Ok(kContent))}, nullptr},
                    QuietCase{"PauseMidBody", {PausedHalfway()}, nullptr},
                    QuietCase{"LateRefusalThenCountdown",
                              {Late(HttpResponse::RetryAfter(503, 1)), HttpResponse::Ok(kContent)},
                              L"Servidor indisponivel. Tentando de novo em 1 s..."}),
    quorvel::test::CaseName());

// A wait that counts down over several seconds is one retry, for the file's log line as for the
// patch's count of failed ranges.
TEST_F(RetryFaults, AWaitCountedDownIsOneRetryInTheSupportLog) {
    options.retry.budget = 5s;
    primary.Serve(kFile, std::vector<HttpResponse>{HttpResponse::RetryAfter(503, 2), HttpResponse::Ok(kContent)});
    SupportLog supportLog(root / L"logs", {});
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, sources, progress.Callback(), cancel, options);
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    EXPECT_TRUE(ShowedMessage(L"Servidor indisponivel. Tentando de novo em 2 s..."));
    EXPECT_TRUE(ShowedMessage(L"Servidor indisponivel. Tentando de novo em 1 s..."));
    const std::string log = ReadFileBytes(supportLog.path());
    std::size_t retryLines = 0;
    for (std::size_t at = log.find("trying again in"); at != std::string::npos; at = log.find("trying again in", at + 1)) {
        ++retryLines;
    }
    EXPECT_EQ(retryLines, 1u) << log;
    EXPECT_NE(log.find("file Data/A.bmd: downloaded whole, 300000 bytes, after 1 retry"), std::string::npos) << log;
}

TEST_F(RetryFaults, AHandshakeThatNeverCompletesIsATimeOutNamingTheHost) {
    primary.SwallowConnections();
    config.baseUrl = primary.SecureUrl("/update/");  // not the run's primary: no fallback

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Tempo esgotado: o servidor localhost:" + std::to_wstring(primary.port()) + L" nao respondeu.");
    EXPECT_GE(primary.Connections(), 1u);
    EXPECT_TRUE(primary.Requests().empty());
    ExpectNothingLeftBehind(false);
}

TEST_F(RetryFaults, CancelEndsABackoffWaitWithinASecond) {
    options = UpdateSessionOptions();  // the launcher's own schedule: the server asks for 30 s
    primary.Serve(kFile, HttpResponse::RetryAfter(503, 30));
    std::atomic<bool> waiting{false};
    const UpdateProgressCallback callback = [&](const UpdateProgress& report) {
        if (report.message.starts_with(L"Servidor indisponivel. Tentando de novo em ")) waiting = true;
    };
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread run([&] {
        outcome = UpdateClient(client, UpdateRequestOf(config), sources, callback, cancel, options);
        ok = outcome.ok();
        error = outcome.message;
        done = true;
    });
    const bool sawWait = test::WaitFor([&] { return waiting.load() || done.load(); }, 10s, 5ms);
    const auto cancelled = Clock::now();
    cancel.Set();
    const bool ended = test::WaitFor([&] { return done.load(); }, 5s, 5ms);
    const auto took = Clock::now() - cancelled;
    run.join();

    EXPECT_TRUE(sawWait && waiting.load()) << "the status line tells of the wait";
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(ok);
    EXPECT_EQ(outcome.failure, UpdateFailure::Cancelled);
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_EQ(primary.CountRequests(kFile), 1u);
    EXPECT_EQ(fallback.CountRequests(kFile), 0u) << "a cancel is no reason to ask the other host";
    ExpectNothingLeftBehind(false);
}

// WinHttpSetOption calls of this process, to read what the session was given.
struct SetOptionSpy {
    static inline decltype(&WinHttpSetOption) original = nullptr;
    static inline std::vector<std::pair<DWORD, DWORD>> values;  // option, DWORD value
    static BOOL WINAPI SetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
        if ((option == WINHTTP_OPTION_MAX_CONNS_PER_SERVER || option == WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER) &&
            length == sizeof(DWORD)) {
            values.emplace_back(option, *static_cast<const DWORD*>(buffer));
        }
        return original(handle, option, buffer, length);
    }
};

// One connection for each download in flight, and for the ranges a patched file may ask beside its
// own (one for the whole run, none when one file runs at a time).
TEST_F(RetryFaults, TheSessionAllowsAConnectionForEveryRequestInFlight) {
    test::ImportPatch patch{"winhttp.dll", "WinHttpSetOption", reinterpret_cast<void*>(&SetOptionSpy::SetOption)};
    ASSERT_TRUE(patch.Installed());
    SetOptionSpy::original = reinterpret_cast<decltype(&WinHttpSetOption)>(patch.Original());
    primary.Serve(kFile, HttpResponse::Ok(kContent));
    const std::pair<int, DWORD> cases[] = {{1, 1}, {2, 3}, {3, 4}, {8, 9}};
    for (const auto& [parallel, connections] : cases) {
        SetOptionSpy::values.clear();
        config.parallelDownloads = parallel;
        ASSERT_TRUE(RunUpdate()) << error;
        EXPECT_EQ(SetOptionSpy::values, (std::vector<std::pair<DWORD, DWORD>>{
                                            {WINHTTP_OPTION_MAX_CONNS_PER_SERVER, connections},
                                            {WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, connections}}))
            << parallel << " downloads";
    }
}

// WinHttpSendRequest of this process, failing the one numbered `failing` (1 for the first) as a
// broken TLS handshake does.
struct BrokenHandshakeSpy {
    static inline decltype(&WinHttpSendRequest) original = nullptr;
    static inline std::atomic<int> sends{0};
    static inline int failing = 0;
    static BOOL WINAPI Send(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                            DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
        if (++sends == failing) {
            SetLastError(ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
            return FALSE;
        }
        return original(request, headers, headersLength, optional, optionalLength, totalLength, context);
    }
};

// A secure channel error stays final for a server that never answered (an untrusted certificate
// gives the same code), but with one that has answered this run it is a broken handshake and is
// tried again.
TEST_F(RetryFaults, ABrokenHandshakeIsTriedAgainOnlyWithAServerThatHasAnswered) {
    test::ImportPatch patch{"winhttp.dll", "WinHttpSendRequest", reinterpret_cast<void*>(&BrokenHandshakeSpy::Send)};
    ASSERT_TRUE(patch.Installed());
    BrokenHandshakeSpy::original = reinterpret_cast<decltype(&WinHttpSendRequest)>(patch.Original());
    primary.Serve(kFile, HttpResponse::Ok(kContent));
    struct Case {
        const char* name;
        int failing;
        bool updated;
        std::size_t manifestRequests;  // that reached the primary
    };
    const Case cases[] = {
        {"the manifest's, before any answer", 1, false, 0},
        {"the file's, after the manifest came", 2, true, 1},
    };
    for (const Case& c : cases) {
        const std::size_t manifestsBefore = primary.CountRequests(kManifest);
        const std::size_t filesBefore = primary.CountRequests(kFile);
        WriteFileBytes(client / L"Data" / L"A.bmd", kOld);
        BrokenHandshakeSpy::sends = 0;
        BrokenHandshakeSpy::failing = c.failing;
        EXPECT_EQ(RunUpdate(), c.updated) << c.name;
        EXPECT_EQ(primary.CountRequests(kManifest) - manifestsBefore, c.manifestRequests) << c.name;
        if (c.updated) {
            EXPECT_EQ(primary.CountRequests(kFile) - filesBefore, 1u) << c.name;
        }
        ExpectNothingLeftBehind(c.updated);
    }
}

}  // namespace
}  // namespace quorvel
