// A request abandoned in the middle of a read is closed by its session's closer: the transfer
// returns at once even when the close is held (as Wine's WinHTTP may hold it until the read
// ends), and the session does not end before that close has ended and the closer's thread with it.
#include "net/request_closer.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "support/http_test_server.h"
#include "support/import_patch.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "update/session_options.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::HttpTestServer;

// WinHttpCloseHandle of this exe. Once armed, the first close made on a thread other than the
// transfer's is held until `release` is set.
struct HeldCloseSpy {
    static inline decltype(&WinHttpCloseHandle) original = nullptr;
    static inline std::atomic<DWORD> transferThread{0};
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> holding{false};
    static inline std::atomic<bool> closeEnded{false};
    static inline HANDLE release = nullptr;
    static inline HANDLE closingThread = nullptr;

    static BOOL WINAPI Close(HINTERNET handle) {
        if (GetCurrentThreadId() == transferThread.load() || !armed.exchange(false)) return original(handle);
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &closingThread, SYNCHRONIZE,
                        FALSE, 0);
        holding = true;
        WaitForSingleObject(release, 10000);
        const BOOL closed = original(handle);
        closeEnded = true;
        return closed;
    }
};

TEST(RequestCloser, AHeldCloseNeitherHoldsTheTransferNorOutlivesTheSession) {
    test::ImportPatch patch{"winhttp.dll", "WinHttpCloseHandle", reinterpret_cast<void*>(&HeldCloseSpy::Close)};
    ASSERT_TRUE(patch.Installed());
    HeldCloseSpy::original = reinterpret_cast<decltype(&WinHttpCloseHandle)>(patch.Original());
    const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release);
    HeldCloseSpy::release = release.get();

    HttpTestServer server;
    HttpResponse stall = HttpResponse::Ok(test::PatternBytes(400000));
    stall.bodyLimit = 150000;
    stall.linger = 60s;
    server.Serve("/stall", stall);
    auto session = std::make_unique<HttpSession>(UpdateSessionOptions());
    StopSignal cancel;
    std::string body;
    MemorySink sink(body);
    std::atomic<std::uint64_t> received{0};
    TransferRequest request;
    request.cancel = &cancel;
    request.received = &received;
    TransferFailure failure;
    std::atomic<bool> returned{false};
    std::thread transfer([&] {
        HeldCloseSpy::transferThread = GetCurrentThreadId();
        session->Get(server.Url("/stall"), sink, request, failure);
        returned = true;
    });
    const bool stalled = test::WaitFor([&] { return received.load() >= 150000; }, 10s, 5ms);
    HeldCloseSpy::armed = stalled;
    cancel.Set();
    const bool returnedAtOnce = test::WaitFor([&] { return returned.load(); }, 1s, 5ms);
    const bool handedOver = test::WaitFor([&] { return HeldCloseSpy::holding.load(); }, 1s, 5ms);
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        session.reset();
        ended = true;
    });
    // While the close is held, the session stays.
    const bool endedWhileHeld = test::WaitFor([&] { return ended.load(); }, 300ms, 5ms);
    SetEvent(release.get());
    const bool endedAfter = test::WaitFor([&] { return ended.load(); }, 10s, 5ms);
    ending.join();
    transfer.join();

    ASSERT_TRUE(stalled) << "held " << received.load();
    EXPECT_TRUE(returnedAtOnce);
    EXPECT_EQ(failure.step, TransferStep::Cancelled);
    ASSERT_TRUE(handedOver) << "the abandoned request was closed on the transfer's own thread";
    EXPECT_FALSE(endedWhileHeld);
    EXPECT_TRUE(endedAfter);
    EXPECT_TRUE(HeldCloseSpy::closeEnded.load());
    const UniqueThread closer(HeldCloseSpy::closingThread);
    EXPECT_EQ(WaitForSingleObject(closer.get(), 0), WAIT_OBJECT_0) << "the closer's thread outlived its session";
}

}  // namespace
}  // namespace quorvel
