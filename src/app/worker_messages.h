// The three messages the workers post to the launcher window, and the hand-over of their heap
// payloads: the sender owns a payload until PostMessageW succeeds, the window's handler from the
// moment the message is dispatched, and CloseToWorkers one still queued when the window ends.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "news/news_feed.h"
#include "update/client_updater.h"

namespace quorvel {

inline constexpr UINT WM_APP_UPDATE_PROGRESS = WM_APP + 10;  // lParam: UpdateProgress*
inline constexpr UINT WM_APP_UPDATE_FINISHED = WM_APP + 11;  // lParam: UpdateOutcome*
inline constexpr UINT WM_APP_NEWS_LOADED = WM_APP + 12;      // lParam: NewsResult*

// Posted to the window at creation when automatic update is on.
inline constexpr WORD ID_AUTO_UPDATE = 9001;

// What the news worker hands back.
struct NewsResult {
    bool ok = false;
    std::vector<NewsItem> items;
    std::wstring error;  // kept for completeness; the window does not show it
};

// Each returns whether the post succeeded; on failure the payload is freed here.
bool NotifyUpdateProgress(HWND window, const UpdateProgress& progress);
bool NotifyUpdateFinished(HWND window, std::unique_ptr<UpdateOutcome> outcome);
bool NotifyNewsLoaded(HWND window, std::unique_ptr<NewsResult> result);

// The same post of a run's outcome, which stays with the caller when the post fails (a queue too
// full to take it, a window closing).
bool PostUpdateFinished(HWND window, std::unique_ptr<UpdateOutcome>& outcome);

// From a worker: the run has ended, its outcome not in the message. A WM_APP_UPDATE_FINISHED
// without payload, sent as a notification rather than posted, so it takes no place in the queue
// that refused the outcome; the window then takes the outcome from where the worker left it
// (AppWorkers). False when the window is closed to workers or gone.
bool NotifyUpdateEnded(HWND window);

// The handler's side: takes ownership of the payload of a dispatched message (null stays null).
template <typename T>
std::unique_ptr<T> TakePayload(LPARAM lParam) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(lParam));
}

// The window's last message (WM_NCDESTROY) closes it to the workers: a later post fails and leaves
// the payload with its sender, and the payloads still queued are freed here. A window made again
// under the same handle opens it again at its WM_NCCREATE.
void CloseToWorkers(HWND window);
void OpenToWorkers(HWND window);

// The window's dispatch notes each payload it takes back, so that the count below shows what is
// still queued and would otherwise leak.
void NotePayloadTaken(LPARAM lParam);
long PostedPayloadsOutstanding();

}  // namespace quorvel
