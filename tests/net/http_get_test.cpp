// The transfer layer against the scripted loopback server: one session shared by threads, cancel
// during blocked waits, time-outs, resume and retry, size limits, and the proxy fallback of older
// systems. Runs through UpdateClient where the player-facing outcome matters.
#include "net/http_get.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "net/transfer_sinks.h"
#include "news/news_feed.h"
#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/import_patch.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "support/wait_for.h"
#include "update/client_updater.h"
#include "support/whole_downloads.h"
#include "util/error_text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;
using test::PatternBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

// Short time-outs and retries so that a stalled server fails a test in about a second.
HttpSessionOptions QuickOptions() {
    // Everything not overridden here keeps the update's own setting, so the tests still exercise
    // those options. The single entry in `waits` allows one further try after an answer that
    // brought nothing new, and clearing the list, as BodyDelivery does, leaves just the first try.
    HttpSessionOptions options = UpdateSessionOptions();
    options.sendTimeoutMs = 700;
    options.receiveTimeoutMs = 700;
    // A slow trickle keeps delivering bytes and so need not run into the 700 ms receive time-out.
    // This window is what bounds a transfer that is alive but far too slow.
    options.lowSpeedWindow = 600ms;
    options.retry.waits = {10ms};
    options.retry.budget = 1000ms;
    options.retry.shortBudget = 500ms;
    return options;
}

// Waits for a condition with a bound, polling often: the tests time a cancel to the millisecond.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 10s) {
    // The qualifier is needed: an unqualified call would find this template again and recurse. The
    // result is false when the bound passes first, so callers have to check it.
    return test::WaitFor(condition, timeout, 5ms);
}

TEST(HttpSession, TwoTransfersRunAtOnceOnOneSession) {
    HttpTestServer server;
    // The handlers below block until both requests are in. A server that answers one connection at
    // a time would hold the second request back behind the first.
    server.ServeConcurrently();
    // Each answer waits until both requests have arrived, which only happens when they run at once.
    std::atomic<int> together{0};
    // Counts the handlers that saw both requests in time. If the session ran the transfers one
    // after the other, the first handler would give up after 5 s uncounted and the second would
    // then find two requests, leaving `together` at 1 instead of 2.
    const auto waitForBoth = [&] {
        if (WaitFor([&] { return server.Requests().size() >= 2; }, 5s)) ++together;
    };
    HttpResponse first = HttpResponse::Ok(PatternBytes(300000));
    first.onRequest = waitForBoth;
    HttpResponse second = HttpResponse::Ok("second body");
    second.onRequest = waitForBoth;
    server.Serve("/first", first);
    server.Serve("/second", second);

    // The update's own time-outs are used because a handler may hold its answer for up to 5 s, far
    // longer than the 700 ms of QuickOptions.
    HttpSession session(UpdateSessionOptions());
    std::string bodies[2];
    // Plain bools and strings are enough here: each thread writes only the elements at its own
    // index, and the main thread reads them after the joins.
    bool ok[2] = {false, false};
    std::atomic<std::uint64_t> received[2] = {0, 0};
    std::thread threads[2];
    const char* paths[2] = {"/first", "/second"};
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. Everything
        // else is captured by reference and outlives the threads, which are joined before the test
        // ends.
        threads[i] = std::thread([&, i] {
            MemorySink sink(bodies[i]);
            TransferRequest request;
            request.received = &received[i];
            TransferFailure failure;
            ok[i] = session.Get(server.Url(paths[i]), sink, request, failure);
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(together.load(), 2) << "both requests were in flight at the same time";
    EXPECT_TRUE(bodies[0] == PatternBytes(300000));
    EXPECT_EQ(bodies[1], "second body");
    EXPECT_EQ(received[0].load(), 300000u) << "the counter follows what the sink holds";
    EXPECT_EQ(received[1].load(), 11u);
}

// The waits one transfer announces before each attempt, and when the attempt after each reached
// the server.
struct RetryTimeline {
    std::vector<std::chrono::milliseconds> waits;
    std::vector<Clock::time_point> announced;
    std::vector<Clock::time_point> arrivals;
};

RetryTimeline BusyTwiceThenServed(std::uint64_t seed, HttpSessionOptions options) {
    RetryTimeline timeline;
    std::mutex mutex;
    HttpTestServer server;
    const auto arrived = [&] {
        std::lock_guard lock(mutex);
        timeline.arrivals.push_back(Clock::now());
    };
    std::vector<HttpResponse> answers = {HttpResponse::Status(503), HttpResponse::Status(503),
                                         HttpResponse::RetryAfter(503, 1), HttpResponse::Ok("served")};
    for (HttpResponse& answer : answers) answer.onRequest = arrived;
    server.Serve("/busy", answers);
    options.retrySeed = seed;
    HttpSession session(options);
    std::string body;
    MemorySink sink(body);
    TransferRequest request;
    request.onRetry = [&](const RetryNotice& notice) {
        if (!notice.waiting) return;
        std::lock_guard lock(mutex);
        timeline.waits.push_back(notice.wait);
        timeline.announced.push_back(Clock::now());
    };
    TransferFailure failure;
    EXPECT_TRUE(session.Get(server.Url("/busy"), sink, request, failure)) << static_cast<int>(failure.step);
    EXPECT_EQ(body, "served");
    return timeline;
}

TEST(HttpSession, TheRetryNoticeTellsTheSpreadWaitTheTransferThenTakesAndRetryAfterAsAsked) {
    HttpSessionOptions options = QuickOptions();
    options.retry.waits = {200ms, 400ms};
    options.retry.spread = RetrySpread::Equal;
    options.retry.budget = 10s;
    constexpr std::uint64_t kSeed = 42;
    // The session's first transfer draws from the first transfer seed of its run seed.
    RetryBackoff drawn(options.retry, options.retry.budget, Clock::now(), TransferSeed(kSeed, 0));
    const std::vector<std::chrono::milliseconds> expected = {*drawn.NextWait(Clock::now()),
                                                             *drawn.NextWait(Clock::now()), 1000ms};

    const RetryTimeline timeline = BusyTwiceThenServed(kSeed, options);
    ASSERT_EQ(timeline.waits, expected);
    ASSERT_EQ(timeline.arrivals.size(), 4u);
    EXPECT_TRUE(expected[0] >= 100ms && expected[0] < 200ms) << expected[0].count();
    EXPECT_TRUE(expected[1] >= 200ms && expected[1] < 400ms) << expected[1].count();
    for (std::size_t i = 0; i < timeline.waits.size(); ++i) {
        // The countdown the player reads is the pause the transfer really makes.
        EXPECT_GE(timeline.arrivals[i + 1] - timeline.announced[i], timeline.waits[i]) << "wait " << i;
    }
    // Another run's seed, other waits; the server's Retry-After stays the same.
    const RetryTimeline other = BusyTwiceThenServed(kSeed + 1, options);
    ASSERT_EQ(other.waits.size(), 3u);
    EXPECT_NE(other.waits, timeline.waits);
    EXPECT_EQ(other.waits[2], 1000ms);
}

// The notices of one transfer that waits: what each told, and when.
struct Notices {
    std::mutex mutex;
    std::vector<RetryNotice> told;
    std::vector<Clock::time_point> at;
    std::function<void(const RetryNotice&)> Callback() {
        return [this](const RetryNotice& notice) {
            std::lock_guard lock(mutex);
            told.push_back(notice);
            at.push_back(Clock::now());
        };
    }
    // The whole seconds the status line reads for each notice of a wait; 0 for the end of one.
    std::vector<long long> Seconds() {
        std::lock_guard lock(mutex);
        std::vector<long long> seconds;
        for (const RetryNotice& notice : told) {
            seconds.push_back(notice.waiting ? std::chrono::ceil<std::chrono::seconds>(notice.wait).count() : 0);
        }
        return seconds;
    }
};

// A countdown on the status line moves once a second because the transfer tells each second.
TEST(HttpSession, AWaitIsToldAgainEachTimeItsWholeSecondsLeftDrop) {
    HttpTestServer server;
    std::atomic<Clock::rep> retried{0};  // written on the server's thread
    HttpResponse served = HttpResponse::Ok("served");
    served.onRequest = [&] { retried = Clock::now().time_since_epoch().count(); };
    server.Serve("/busy", std::vector<HttpResponse>{HttpResponse::RetryAfter(503, 3), served});
    HttpSessionOptions options = QuickOptions();
    options.retry.budget = 10s;
    HttpSession session(options);
    std::string body;
    MemorySink sink(body);
    Notices notices;
    TransferRequest request;
    request.onRetry = notices.Callback();
    TransferFailure failure;

    ASSERT_TRUE(session.Get(server.Url("/busy"), sink, request, failure));
    EXPECT_EQ(notices.Seconds(), (std::vector<long long>{3, 2, 1, 0}));
    ASSERT_EQ(notices.at.size(), 4u);
    // Only the first tells of a new failure; the later ones count the same wait down.
    EXPECT_FALSE(notices.told[0].again);
    EXPECT_TRUE(notices.told[1].again && notices.told[2].again);
    const Clock::time_point retriedAt{Clock::duration(retried.load())};
    // Each notice tells what is left of the one wait: they all end where the attempt went out.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto end = notices.at[i] + notices.told[i].wait;
        EXPECT_LT(std::chrono::abs(end - notices.at[0] - 3s), 100ms) << "notice " << i;
        EXPECT_LE(end - 50ms, retriedAt) << "notice " << i;
    }
}

TEST(HttpSession, AHoldoffIsWaitedBeforeTheFirstAttemptUnlessItEndsPastTheTimeToGiveUp) {
    HttpTestServer server;
    std::atomic<Clock::rep> arrived{0};  // written on the server's thread
    HttpResponse served = HttpResponse::Ok("served");
    served.onRequest = [&] { arrived = Clock::now().time_since_epoch().count(); };
    server.Serve("/later", served);
    HttpSession session(QuickOptions());
    const TransferFailure busy{TransferStep::Status, 0, 503};
    for (const bool pastGiveUp : {false, true}) {
        SCOPED_TRACE(pastGiveUp ? "past the time to give up" : "within it");
        std::string body;
        MemorySink sink(body);
        Notices notices;
        TransferRequest request;
        request.onRetry = notices.Callback();
        const auto start = Clock::now();
        request.holdoff = RetryHoldoff{start + 1500ms, busy};
        if (pastGiveUp) request.giveUpAt = start + 1s;
        TransferFailure failure;

        const bool ok = session.Get(server.Url("/later"), sink, request, failure);
        EXPECT_EQ(ok, !pastGiveUp);
        if (pastGiveUp) {
            EXPECT_EQ(failure.step, TransferStep::Status);
            EXPECT_EQ(failure.httpStatus, 503u);
            ASSERT_TRUE(failure.retryWait);
            EXPECT_GT(*failure.retryWait, 1400ms);
            EXPECT_TRUE(notices.told.empty());
            EXPECT_EQ(server.CountRequests("/later"), 1u) << "only the first case's request";
        } else {
            EXPECT_EQ(body, "served");
            EXPECT_EQ(notices.Seconds(), (std::vector<long long>{2, 1, 0}));
            EXPECT_GE(Clock::time_point(Clock::duration(arrived.load())) - start, 1500ms);
        }
    }
}

// A transfer that gives up for want of time says how long its next attempt would have waited, so
// that a caller with other hosts asks this one again no sooner; one that failed for good does not.
TEST(HttpSession, GivingUpForWantOfTimeTellsTheWaitThatDidNotFit) {
    struct Case {
        const char* name;
        HttpResponse answer;
        bool shortBudget;
        std::optional<std::chrono::milliseconds> giveUpAfter;
        std::optional<std::chrono::milliseconds> retryWait;
    };
    const Case cases[] = {
        {"Retry-After past the short budget", HttpResponse::RetryAfter(503, 2), true, {}, 2000ms},
        {"Retry-After past the time to give up", HttpResponse::RetryAfter(503, 1), false, 500ms, 1000ms},
        {"the schedule's step past the time to give up", HttpResponse::Status(500), false, 200ms, 300ms},
        {"a final answer", HttpResponse::Status(404), true, {}, std::nullopt},
    };
    HttpSessionOptions options = QuickOptions();
    options.retry.waits = {300ms};
    options.retry.spread = RetrySpread::None;
    options.retry.budget = 10s;
    options.retry.shortBudget = 500ms;
    HttpSession session(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.Serve("/busy", c.answer);
        std::string body;
        MemorySink sink(body);
        TransferRequest request;
        request.shortRetryBudget = c.shortBudget;
        if (c.giveUpAfter) request.giveUpAt = Clock::now() + *c.giveUpAfter;
        TransferFailure failure;
        EXPECT_FALSE(session.Get(server.Url("/busy"), sink, request, failure));
        EXPECT_EQ(failure.retryWait, c.retryWait);
        EXPECT_EQ(server.CountRequests("/busy"), 1u);
    }
}

// How a body reaches the read loop: at once (each read completes inside the call that starts it),
// in pieces with a pause before each (every read waits for its completion), whole or cut short.
struct BodyCase {
    const char* name;
    HttpResponse response;
    bool complete;         // the transfer succeeds with the whole body
    std::uint64_t held;    // what the sink holds at the end
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name.
// Without it a failure would show the parameter as a dump of raw bytes.
void PrintTo(const BodyCase& value, std::ostream* out) { *out << value.name; }

HttpResponse InPieces(std::string body, std::size_t piece) {
    HttpResponse response = HttpResponse::Ok(std::move(body));
    response.trickleBytes = piece;
    response.trickleInterval = 4ms;
    return response;
}

// Only the amount sent is limited; `body` keeps its full length. A case of 400000 bytes with a
// limit of 250000 therefore delivers 250000 and must be seen as incomplete. The response is taken
// by value, so this can be wrapped around InPieces.
HttpResponse CutShort(HttpResponse response, std::size_t limit) {
    response.bodyLimit = limit;
    return response;
}

class BodyDelivery : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyDelivery, EndsWithExactlyWhatArrivedAndTellsAShortBodyApart) {
    HttpTestServer server;
    server.Serve("/body", GetParam().response);
    TempDir dir;
    HttpSessionOptions options = QuickOptions();
    options.retry.waits.clear();  // one answer: what it brought is what the sink holds
    HttpSession session(options);
    FileSink sink(dir / L"file.bin");
    std::atomic<std::uint64_t> received{0};
    TransferRequest request;
    request.received = &received;
    TransferFailure failure;

    const bool ok = session.Get(server.Url("/body"), sink, request, failure);

    // The step is cast to int so that the message can print it; it tells where an unexpected
    // failure happened.
    EXPECT_EQ(ok, GetParam().complete) << "step " << static_cast<int>(failure.step);
    EXPECT_EQ(received.load(), GetParam().held);
    if (GetParam().complete) {
        // The file is read while the sink is still in scope, so a successful Get must already have
        // brought every byte to the file. Comparing inside EXPECT_TRUE keeps a mismatch from
        // printing megabytes of data.
        EXPECT_TRUE(ReadFileBytes(dir / L"file.bin") == GetParam().response.body);
        EXPECT_EQ(sink.written(), GetParam().response.body.size());
    } else {
        EXPECT_EQ(failure.step, TransferStep::Read);
        EXPECT_FALSE(failure.timedOut) << "a closed connection is not a stall";
    }
}

// The numbers are the whole body for complete cases and the limit for cut ones. The empty case
// pins down that a body of zero bytes is a success and not a short body.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyDelivery,
    testing::Values(BodyCase{"AtOnce", HttpResponse::Ok(PatternBytes(3000000)), true, 3000000},
                    BodyCase{"InPausedPieces", InPieces(PatternBytes(60000), 600), true, 60000},
                    BodyCase{"Empty", HttpResponse::Ok(""), true, 0},
                    BodyCase{"CutShortAtOnce", CutShort(HttpResponse::Ok(PatternBytes(400000)), 250000), false, 250000},
                    BodyCase{"CutShortInPieces", CutShort(InPieces(PatternBytes(60000), 600), 30000), false, 30000}),
    quorvel::test::CaseName());

struct StallCase {
    const char* name;
    HttpResponse response;
    // What the transfer holds once the server has sent what it will send for a long while.
    std::uint64_t heldWhenStalled;
};
void PrintTo(const StallCase& value, std::ostream* out) { *out << value.name; }

// The 60 s delay outlasts every time-out and bound in these tests, so the client has to end the
// wait itself. The body still matters, since UpdateTimeout builds its manifest line from it.
HttpResponse NeverAnswers() {
    HttpResponse response = HttpResponse::Ok("late");
    response.delay = 60s;
    return response;
}

// Unlike CutShort, the connection stays open for 60 s after the first 150000 bytes. The client
// sees silence rather than a close, which is what separates a stall from a broken connection.
HttpResponse StopsMidBody() {
    HttpResponse response = HttpResponse::Ok(PatternBytes(400000));
    response.bodyLimit = 150000;
    response.linger = 60s;
    return response;
}

// At 16 bytes every 100 ms the 20000 bytes need 1250 pieces, about 125 s. Data never quite stops,
// yet the rate is only 160 bytes a second.
HttpResponse Trickles() {
    HttpResponse response = HttpResponse::Ok(PatternBytes(20000));
    response.trickleBytes = 16;
    response.trickleInterval = 100ms;
    return response;
}

class StalledTransfer : public testing::TestWithParam<StallCase> {};

// The player's cancel and the run's stop (another download failed) end the wait alike.
TEST_P(StalledTransfer, IsAbortedWithinOneSecondOfCancelOrStop) {
    // Server, folder, session and signals are created anew in each round, so a signal set in the
    // first round cannot end the second.
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "cancel");
        HttpTestServer server;
        server.Serve("/stall", GetParam().response);
        TempDir dir;
        // The update's own time-outs (30 s): only the signal can end the wait this early.
        HttpSession session(UpdateSessionOptions());
        StopSignal cancel;
        StopSignal stop;
        // Both signals are handed to the request, but only this one is ever set. The transfer thus
        // has to watch both at once.
        StopSignal& signal = byStop ? stop : cancel;
        FileSink sink(dir / L"file.bin");
        std::atomic<std::uint64_t> received{0};
        TransferRequest request;
        request.cancel = &cancel;
        request.stop = &stop;
        request.received = &received;
        TransferFailure failure;
        std::atomic<bool> done{false};
        // Starts as true, so the EXPECT_FALSE at the end can pass only if Get really returned
        // false.
        bool ok = true;
        std::thread transfer([&] {
            ok = session.Get(server.Url("/stall"), sink, request, failure);
            done = true;
        });
        // Once everything the server sends for now has arrived, the transfer can only wait.
        const bool stalled = WaitFor([&] {
            // The request count is what matters for NoHeaders, where 0 bytes are expected and the
            // second condition holds from the start. For the other cases the byte count shows that
            // the transfer has got as far as the stall, or past the first piece of the trickle.
            return server.CountRequests("/stall") == 1 && received.load() >= GetParam().heldWhenStalled;
        });
        // FAIL returns from the test, and destroying a thread that is still joinable terminates
        // the process. Setting the signal first lets the transfer end, so the join does not have
        // to sit out the stall.
        if (!stalled) {
            signal.Set();
            transfer.join();
            FAIL() << "the transfer never got what the server sent; held " << received.load();
        }
        // Shows that the transfer was still waiting just before the signal, so its end cannot be
        // credited to an earlier failure.
        EXPECT_FALSE(done.load());
        const auto signalled = Clock::now();
        signal.Set();
        const bool ended = WaitFor([&] { return done.load(); }, 1s);
        const auto took = Clock::now() - signalled;
        // The join comes before `ok` and `failure` are read, because neither is atomic and the
        // transfer thread writes both.
        transfer.join();
        EXPECT_TRUE(ended) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure.step, TransferStep::Cancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledTransfer,
                         testing::Values(StallCase{"NoHeaders", NeverAnswers(), 0},
                                         StallCase{"MidBody", StopsMidBody(), 150000},
                                         StallCase{"Trickle", Trickles(), 16}),
                         quorvel::test::CaseName());

struct TimeoutCase {
    const char* name;
    HttpResponse response;
    const wchar_t* text;  // after "Tempo esgotado: o servidor 127.0.0.1:PORT"
};
void PrintTo(const TimeoutCase& value, std::ostream* out) { *out << value.name; }

class UpdateTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(UpdateTimeout, EndsTheRunWithTheTimeOutText) {
    HttpTestServer server;
    server.ServeConcurrently();  // retries are served while an earlier connection still stalls
    TempDir root;
    const fs::path client = root / L"client";
    // The old content differs from what the manifest lists, so the run has to download the file.
    // It also serves as the witness that a failed run leaves the player's file alone.
    WriteFileBytes(client / L"Data" / L"A.bmd", "old A");
    // The manifest describes the full body, including the part the server holds back. Size and
    // content would match if everything arrived, which leaves the stall as the reason to fail.
    const std::string content = GetParam().response.body;
    server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Data/A.bmd", content)));
    server.Serve("/update/Data/A.bmd", GetParam().response);
    LauncherConfig config;
    config.baseUrl = server.Url("/update/");
    StopSignal cancel;
    std::wstring error;

    const auto started = Clock::now();
    EXPECT_FALSE(test::RunUpdate(client, config, {}, cancel, error, QuickOptions()));
    // The bound lies far below the 60 s for which the server stalls, so meeting it means the
    // client gave up by itself.
    EXPECT_LT(Clock::now() - started, 20s);
    EXPECT_EQ(error, L"Tempo esgotado: o servidor 127.0.0.1:" + std::to_wstring(server.port()) + GetParam().text);
    EXPECT_GE(server.CountRequests("/update/Data/A.bmd"), 2u) << "a time-out is tried again";
    EXPECT_EQ(error.find(L"Erro desconhecido"), std::wstring::npos) << error;
    EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == "old A");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// The text depends on whether any of the answer arrived: without headers the server did not
// respond, while a body that stops or merely trickles counts as no longer sending data.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTimeout,
    testing::Values(TimeoutCase{"NoHeaders", NeverAnswers(), L" nao respondeu."},
                    TimeoutCase{"StopsMidBody", StopsMidBody(), L" parou de enviar dados."},
                    TimeoutCase{"Trickle", Trickles(), L" parou de enviar dados."}),
    quorvel::test::CaseName());

class UpdateTransfers : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(client / L"Data" / L"A.bmd", "old A");
        config.baseUrl = server.Url("/update/");
    }
    // `content` fixes what the manifest promises and `file` what the server really sends. They are
    // separate so that a test can make them disagree, as the oversize cases do.
    void Publish(const std::string& content, HttpResponse file) {
        server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Data/A.bmd", content)));
        server.Serve("/update/Data/A.bmd", std::move(file));
    }
    bool RunUpdate() { return test::RunUpdate(client, config, {}, cancel, error, QuickOptions()); }
    // Leaves out the manifest request, so the tests can count the tries for the file alone and
    // look at their headers by index.
    std::vector<test::HttpRequestRecord> FileRequests() const {
        std::vector<test::HttpRequestRecord> found;
        for (auto& request : server.Requests()) {
            if (request.target == "/update/Data/A.bmd") found.push_back(request);
        }
        return found;
    }

    HttpTestServer server;
    TempDir root;
    // Built from `root`, so it must stay declared after it: members are initialised in the order
    // of declaration.
    fs::path client = root / L"client";
    LauncherConfig config;
    StopSignal cancel;
    std::wstring error;
};

struct ResumeCase {
    const char* name;
    HttpResponse::Ranges ranges;
    bool sendsRange;  // the retry asks for the rest
};
void PrintTo(const ResumeCase& value, std::ostream* out) { *out << value.name; }

// UpdateTransfers already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second testing::Test base.
class UpdateResume : public UpdateTransfers, public testing::WithParamInterface<ResumeCase> {};

// The first answer stops at 600000 of 900000 bytes. A server that honours ranges then sends the
// missing 300000. One that answers with the whole file forces the download to start again from
// byte 0, since appending would give 1500000 bytes and fail the comparison.
TEST_P(UpdateResume, ACutOffFileIsRetriedAndEndsVerified) {
    const std::string content = PatternBytes(900000);
    HttpResponse file = HttpResponse::Ok(content);
    file.bodyLimit = 600000;
    // Only the first answer is cut, so the second try can finish the file.
    file.cutAnswers = 1;
    file.ranges = GetParam().ranges;
    Publish(content, file);

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == content);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    const auto requests = FileRequests();
    // An ASSERT, because the lines below index both requests and must not run with fewer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    if (GetParam().sendsRange) {
        // Bytes 0 to 599999 are already held, so the rest begins at offset 600000. If-Range
        // carries the validator of the first answer, quotes included, so that a server whose file
        // has changed sends the whole file instead of a part that does not fit.
        EXPECT_EQ(requests[1].Header("Range"), "bytes=600000-");
        EXPECT_EQ(requests[1].Header("If-Range"), "\"v1\"");
    } else {
        EXPECT_EQ(requests[1].Header("Range"), "") << "without a validator the retry starts over";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateResume,
    testing::Values(ResumeCase{"ServerHonoursRanges", HttpResponse::Ranges::Honour, true},
                    // Announces ranges, then answers the range request with the whole file (200).
                    ResumeCase{"ServerIgnoresRanges", HttpResponse::Ranges::Advertise, true},
                    ResumeCase{"NoRangesAnnounced", HttpResponse::Ranges::None, false}),
    quorvel::test::CaseName());

TEST_F(UpdateTransfers, AFileThatBreaksOffEveryTimeArrivesWhileEachAnswerBringsMore) {
    // Ten answers of 100,000 bytes each, every one resumed where the last stopped; each gets
    // further than any before, so the retry budget starts again each time.
    const std::string content = PatternBytes(1000000);
    HttpResponse file = HttpResponse::Ok(content);
    // No `cutAnswers` is set here, so the limit applies to every answer. QuickOptions allows a
    // single wait, so the nine retries are possible only because progress renews the allowance.
    file.bodyLimit = 100000;
    file.ranges = HttpResponse::Ranges::Honour;
    Publish(content, file);

    ASSERT_TRUE(RunUpdate()) << error;
    // Exactly ten answers of 100000 bytes make up the file, which leaves no room for fetching any
    // part twice.
    EXPECT_EQ(FileRequests().size(), 10u);
    EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == content);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

struct OversizeCase {
    const char* name;
    HttpResponse response;
};
void PrintTo(const OversizeCase& value, std::ostream* out) { *out << value.name; }

HttpResponse Endless(bool closeDelimited) {
    HttpResponse response;
    response.endless = closeDelimited;
    return response;
}

class UpdateOversize : public UpdateTransfers, public testing::WithParamInterface<OversizeCase> {};

TEST_P(UpdateOversize, StopsReadingPastTheEntrysSizeAndRemovesTheDownload) {
    const std::string content = PatternBytes(200000);
    Publish(content, GetParam().response);
    // The download grows under this name beside its target, so the watcher can measure it while
    // the old file stays in place.
    const fs::path download = client / L"Data" / L"A.bmd.quorvel.tmp";
    std::atomic<bool> watching{true};
    // Not atomic: only the watcher touches it while running, and the test reads it after the join.
    std::uintmax_t largest = 0;
    std::thread watcher([&] {
        while (watching.load()) {
            std::error_code ignored;
            const std::uintmax_t size = fs::file_size(download, ignored);
            // Before the download starts and after its removal the file is missing, and file_size
            // then returns the largest possible value. Without the error check that value would
            // become the maximum.
            if (!ignored) largest = std::max(largest, size);
            Sleep(1);
        }
    });
    const bool ok = RunUpdate();
    // Must come before the join, since the watcher loops until the flag is cleared.
    watching = false;
    watcher.join();

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, L"Tamanho divergente apos download: Data/A.bmd");
    // The excess is noticed on the chunk that crosses the limit, so up to one chunk beyond the
    // 200000 listed bytes may reach the disk. The watcher samples about once a millisecond, so
    // this checks the sizes it saw.
    EXPECT_LE(largest, content.size() + kFileChunkBytes);
    EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == "old A");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    EXPECT_EQ(FileRequests().size(), 1u) << "a body too long is not retried";
}

// An announced length could give the excess away before the body is read. The other two cases
// offer no such hint, so only counting the bytes as they arrive can stop them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateOversize,
    testing::Values(OversizeCase{"LongerBodyAnnounced", HttpResponse::Ok(PatternBytes(2000000))},
                    OversizeCase{"LongerBodyNotAnnounced",
                                 [] {
                                     HttpResponse response = HttpResponse::Ok(PatternBytes(2000000));
                                     response.closeDelimited = true;
                                     return response;
                                 }()},
                    OversizeCase{"EndlessBody", Endless(true)}),
    quorvel::test::CaseName());

TEST_F(UpdateTransfers, AnEndlessManifestFailsAtItsCapWithNothingWritten) {
    server.Serve("/update/manifest.txt", Endless(true));
    // Taken after SetUp, so it includes the old data file. Equality afterwards means that nothing
    // was added, changed or removed below the root.
    const test::TreeSnapshot before = test::SnapshotTree(root.path());
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Manifesto de atualizacao maior que 64 MB: " + server.Url("/update/manifest.txt"));
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

TEST_F(UpdateTransfers, AStalledDownloadEndsTheRunWithinOneSecondOfCancelAndLeavesNoFile) {
    const std::string content = PatternBytes(400000);
    HttpResponse file = StopsMidBody();
    // Takes the very string the manifest line is built from, so the two still agree if the body in
    // StopsMidBody changes.
    file.body = content;
    Publish(content, file);
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread run([&] {
        // The update's own time-outs: only the cancel can end the wait this early.
        ok = test::RunUpdate(client, config, {}, cancel, error);
        done = true;
    });
    const fs::path download = client / L"Data" / L"A.bmd.quorvel.tmp";
    // StopsMidBody sends 150000 bytes and then nothing for a minute: with most of them on disk
    // (the rest may sit in the file's buffer), the run is at the stall.
    const bool stalled = WaitFor([&] {
        std::error_code ignored;
        // The order matters: file_size fills in the error code before it is tested. A missing file
        // yields the largest possible value, which passes the size comparison, so the second
        // condition is what rejects it.
        return fs::file_size(download, ignored) >= 100000 && !ignored;
    });
    // As in StalledTransfer, the thread has to be stopped and joined before FAIL leaves the test.
    if (!stalled) {
        cancel.Set();
        run.join();
        FAIL() << "the download never started";
    }
    const auto cancelled = Clock::now();
    cancel.Set();
    const bool ended = WaitFor([&] { return done.load(); }, 1s);
    const auto took = Clock::now() - cancelled;
    // `ok` and `error` are written by the run's thread, so they may be read only after this join.
    run.join();
    EXPECT_TRUE(ended) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_TRUE(ReadFileBytes(client / L"Data" / L"A.bmd") == "old A");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// WinHttpOpen as a system before Windows 8.1 answers it: the automatic proxy is an invalid
// parameter there. `failAll` makes every call fail instead, as when WinHTTP itself is missing.
struct OpenSpy {
    // The replacement is called as a plain function with no room for a context pointer, so its
    // state has to be static. It outlives each test, which is why SetUp resets it.
    static inline std::vector<DWORD> accessTypes;
    static inline bool failAll = false;
    static inline decltype(&WinHttpOpen) original = nullptr;

    // Signature and WINAPI calling convention must match WinHttpOpen exactly, because callers
    // reach this function through an import entry they believe to be the real one.
    static HINTERNET WINAPI Open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
        // Recorded before any decision, so refused attempts appear in the list too.
        accessTypes.push_back(access);
        if (failAll) {
            // Set right before returning, as the caller learns the reason from GetLastError and a
            // call in between could overwrite it.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Other access types reach the real function, so the fallback gets a working session and
        // the transfer itself can be tested.
        return original(agent, access, proxy, bypass, flags);
    }
};

class OlderWindows : public testing::Test {
protected:
    void SetUp() override {
        OpenSpy::accessTypes.clear();
        OpenSpy::failAll = false;
        // The patch is a member and is already in place when SetUp runs. The original must be
        // stored before any test opens a session, or Open would call through a null pointer.
        OpenSpy::original = reinterpret_cast<decltype(&WinHttpOpen)>(patch.Original());
        // Stops the test if the patch did not take hold, since the real WinHttpOpen would then
        // answer and the recorded list would stay empty.
        ASSERT_TRUE(patch.Installed());
    }

    test::ImportPatch patch{"winhttp.dll", "WinHttpOpen", reinterpret_cast<void*>(&OpenSpy::Open)};
    HttpTestServer server;
    StopSignal cancel;
};

TEST_F(OlderWindows, UpdateAndNewsOpenTheirSessionWithTheDefaultProxy) {
    server.Serve("/update/manifest.txt", HttpResponse::Ok("# empty\n"));
    server.Serve("/dados/noticias.txt", HttpResponse::Ok("Aviso|Servidor novo|\n"));

    std::string body;
    std::wstring error;
    ASSERT_TRUE(DownloadToMemory(server.Url("/update/manifest.txt"), body, cancel, error)) << error;
    EXPECT_EQ(body, "# empty\n");
    std::vector<NewsItem> items;
    ASSERT_TRUE(LoadNews(server.Url("/dados/noticias.txt"), 5, items, &cancel, error)) << error;
    EXPECT_EQ(items.size(), 1u);

    // Each caller leaves a pair: the automatic proxy, refused with an invalid parameter, then the
    // default proxy. The second pair shows that the news opens its own session and tries the
    // automatic proxy first again.
    EXPECT_EQ(OpenSpy::accessTypes,
              (std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}));
}

TEST_F(OlderWindows, AnyOtherFailureToOpenIsReportedWithoutASecondTry) {
    OpenSpy::failAll = true;
    std::string body;
    std::wstring error;
    EXPECT_FALSE(DownloadToMemory(server.Url("/update/manifest.txt"), body, cancel, error));
    // The message must carry the code set by the failed call, so that code has to be kept before
    // anything else can change it.
    EXPECT_EQ(error, L"WinHttpOpen falhou: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY));
    std::vector<NewsItem> items;
    EXPECT_FALSE(LoadNews(server.Url("/dados/noticias.txt"), 5, items, &cancel, error));
    EXPECT_EQ(error, L"Falha WinHTTP ao abrir sessao.");
    // One attempt for the update and one for the news. Only ERROR_INVALID_PARAMETER leads to the
    // default proxy; a repeated try here would make the count 4.
    EXPECT_EQ(OpenSpy::accessTypes.size(), 2u);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace quorvel
