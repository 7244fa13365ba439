#include "app/worker_messages.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace quorvel {
namespace {

std::atomic<long> postedPayloadsOutstanding{0};

// Windows past their last message. A post checks and posts under the lock, so that nothing lands in
// the queue of a window after it was emptied for the last time: the system drops such a message
// with the window, and its payload with it.
std::mutex closedWindowsMutex;
std::vector<HWND> closedWindows;

bool PostUnlessClosed(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const std::lock_guard<std::mutex> lock(closedWindowsMutex);
    if (std::find(closedWindows.begin(), closedWindows.end(), window) != closedWindows.end()) return false;
    return PostMessageW(window, message, wParam, lParam) != FALSE;
}

template <typename T>
bool PostKeeping(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T>& payload) {
    // Counted before the post: the handler may take it back before PostMessageW returns.
    postedPayloadsOutstanding.fetch_add(1);
    if (!PostUnlessClosed(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()))) {
        postedPayloadsOutstanding.fetch_sub(1);
        return false;
    }
    payload.release();  // the window's handler frees it now
    return true;
}

template <typename T>
bool PostOwned(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
    return PostKeeping(window, message, wParam, payload);
}

constexpr UINT kFirstWorkerMessage = WM_APP_UPDATE_PROGRESS;
constexpr UINT kLastWorkerMessage = WM_APP_NEWS_LOADED;

// Each payload taken back as the type its Notify function below posts: a change of one is a
// change of the other.
void DiscardWorkerMessage(const MSG& message) {
    NotePayloadTaken(message.lParam);
    switch (message.message) {
        case WM_APP_UPDATE_PROGRESS: TakePayload<UpdateProgress>(message.lParam); break;
        case WM_APP_UPDATE_FINISHED: TakePayload<UpdateOutcome>(message.lParam); break;
        case WM_APP_NEWS_LOADED: TakePayload<NewsResult>(message.lParam); break;
        default: break;
    }
}

}  // namespace

bool NotifyUpdateProgress(HWND window, const UpdateProgress& progress) {
    return PostOwned(window, WM_APP_UPDATE_PROGRESS, 0, std::make_unique<UpdateProgress>(progress));
}

bool NotifyUpdateFinished(HWND window, std::unique_ptr<UpdateOutcome> outcome) {
    return PostOwned(window, WM_APP_UPDATE_FINISHED, 0, std::move(outcome));
}

bool NotifyNewsLoaded(HWND window, std::unique_ptr<NewsResult> result) {
    return PostOwned(window, WM_APP_NEWS_LOADED, 0, std::move(result));
}

bool PostUpdateFinished(HWND window, std::unique_ptr<UpdateOutcome>& outcome) {
    return PostKeeping(window, WM_APP_UPDATE_FINISHED, 0, outcome);
}

bool NotifyUpdateEnded(HWND window) {
    // Under the lock, as a post: nothing reaches a window after its last message. Sent to another
    // thread's window, the notification returns at once, so the lock is held no longer than a post.
    const std::lock_guard<std::mutex> lock(closedWindowsMutex);
    if (std::find(closedWindows.begin(), closedWindows.end(), window) != closedWindows.end()) return false;
    return SendNotifyMessageW(window, WM_APP_UPDATE_FINISHED, 0, 0) != FALSE;
}

void CloseToWorkers(HWND window) {
    {
        const std::lock_guard<std::mutex> lock(closedWindowsMutex);
        if (std::find(closedWindows.begin(), closedWindows.end(), window) == closedWindows.end()) {
            closedWindows.push_back(window);
        }
    }
    // Every post that got through is queued by now; PeekMessageW may run other threads' sent
    // messages, so the lock is not held across it.
    MSG message{};
    while (PeekMessageW(&message, window, kFirstWorkerMessage, kLastWorkerMessage, PM_REMOVE)) {
        // Any filter retrieves the quit request, and only once nothing else is queued: it stays for
        // the message loop.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        DiscardWorkerMessage(message);
    }
}

void OpenToWorkers(HWND window) {
    const std::lock_guard<std::mutex> lock(closedWindowsMutex);
    closedWindows.erase(std::remove(closedWindows.begin(), closedWindows.end(), window), closedWindows.end());
}

void NotePayloadTaken(LPARAM lParam) {
    if (lParam != 0) postedPayloadsOutstanding.fetch_sub(1);
}

long PostedPayloadsOutstanding() { return postedPayloadsOutstanding.load(); }

}  // namespace quorvel
