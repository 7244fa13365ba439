#include "app/worker_messages.h"

namespace quorvel {
namespace {

template <typename T>
bool PostOwned(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
    if (!PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()))) return false;
    payload.release();  // the window's handler frees it now
    return true;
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

}  // namespace quorvel
