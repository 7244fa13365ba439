// Single whole transfers for tests, over the GET layer with the update's session options: a body
// into memory, one file to disk, each worded as the update run words its failures. The run itself
// shares one session between all of its requests; these open one of their own unless given one.
//
// Each returns false with one Portuguese message in `error` and never throws; on success `error`
// is left as it was.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "net/http_get.h"
#include "update/session_options.h"
#include "util/stop_signal.h"

namespace quorvel {

// The whole body of a 2xx answer into `body` (cleared once the answer has come; left alone when
// the request fails).
bool DownloadToMemory(const std::wstring& url, std::string& body, const StopSignal& cancel,
                      std::wstring& error);
bool DownloadToMemory(HttpSession& session, const std::wstring& url, std::string& body,
                      const StopSignal& cancel, std::wstring& error);

// The whole body of a 2xx answer into `target` (folders created, file truncated). On failure the
// file may remain with partial content; removing it is the caller's duty.
bool DownloadToFile(const std::wstring& url, const std::filesystem::path& target, const StopSignal& cancel,
                    std::wstring& error);
bool DownloadToFile(HttpSession& session, const std::wstring& url, const std::filesystem::path& target,
                    const StopSignal& cancel, std::wstring& error);

}  // namespace quorvel
