// The owners of each kind of handle the launcher and its tests use, one name per kind.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>


#include "util/unique_handle.h"

namespace quorvel {

namespace handle_detail {
inline void CloseRegistryKey(HKEY key) { RegCloseKey(key); }
inline void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }
inline void DestroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
inline void DestroyKey(BCRYPT_KEY_HANDLE key) { BCryptDestroyKey(key); }
inline void DeleteGdiObject(HGDIOBJ object) { DeleteObject(object); }
inline void DeleteMemoryDc(HDC dc) { DeleteDC(dc); }
inline void CloseKernelObject(HANDLE handle) { CloseHandle(handle); }
inline void CloseWinHttp(HINTERNET handle) { WinHttpCloseHandle(handle); }
inline void CloseFind(HANDLE find) { FindClose(find); }
inline void UnhookEvents(HWINEVENTHOOK hook) { UnhookWinEvent(hook); }
}  // namespace handle_detail

// Files, pipes, snapshots: what CreateFileW gives, failure being INVALID_HANDLE_VALUE.
using UniqueFile = UniqueHandle<HANDLE, handle_detail::CloseKernelObject, InvalidValueIsNone>;
// Folder listings: what FindFirstFileExW gives, failure being INVALID_HANDLE_VALUE.
using UniqueFind = UniqueHandle<HANDLE, handle_detail::CloseFind, InvalidValueIsNone>;
// Processes, threads, events, mutexes: failure is null.
using UniqueKernelHandle = UniqueHandle<HANDLE, handle_detail::CloseKernelObject>;
using UniqueProcess = UniqueKernelHandle;
using UniqueThread = UniqueKernelHandle;
using UniqueRegistryKey = UniqueHandle<HKEY, handle_detail::CloseRegistryKey>;
using UniqueWinHttp = UniqueHandle<HINTERNET, handle_detail::CloseWinHttp>;
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, handle_detail::CloseAlgorithm>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, handle_detail::DestroyHash>;
using UniqueCryptKey = UniqueHandle<BCRYPT_KEY_HANDLE, handle_detail::DestroyKey>;
using UniqueFont = UniqueHandle<HFONT, handle_detail::DeleteGdiObject>;
using UniqueBrush = UniqueHandle<HBRUSH, handle_detail::DeleteGdiObject>;
using UniqueBitmap = UniqueHandle<HBITMAP, handle_detail::DeleteGdiObject>;
using UniqueMemoryDc = UniqueHandle<HDC, handle_detail::DeleteMemoryDc>;
// What SetWinEventHook gives.
using UniqueWinEventHook = UniqueHandle<HWINEVENTHOOK, handle_detail::UnhookEvents>;

// GetDC/ReleaseDC for a window: borrowed, so released, never deleted.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// An object selected into a DC for a scope; what was selected before comes back at its end.
class ScopedSelection {
public:
    ScopedSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
    ~ScopedSelection() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace quorvel
