// The fixed parameters of the update's HTTP transfers (ClientUpdater::DownloadToMemory and
// ClientUpdater::DownloadToFile, in http_transfer.cpp) and the owner of a WinHTTP handle.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstddef>

#include "util/unique_handle.h"

namespace quorvel {

inline constexpr const wchar_t* kUserAgent = L"QuorvelLauncher/1.0";

inline constexpr int kResolveTimeoutMs = 10000;
inline constexpr int kConnectTimeoutMs = 10000;
inline constexpr int kSendTimeoutMs = 30000;
inline constexpr int kReceiveTimeoutMs = 30000;

inline constexpr std::size_t kMemoryChunkBytes = 65536;
inline constexpr std::size_t kFileChunkBytes = 131072;

using WinHttpHandle = UniqueHandle<HINTERNET, WinHttpCloseHandle>;

}  // namespace quorvel
