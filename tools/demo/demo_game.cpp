// The demo's stand-in for the game client (published as Main.exe on the demo update site): one
// window that says it was updated and started by the launcher and shows the video settings and
// login the launcher wrote for it under the game's registry key.
#include <windows.h>

#include <string>

#include "util/handles.h"

namespace {

using RegistryKey = quorvel::UniqueRegistryKey;
using Brush = quorvel::UniqueBrush;
using Font = quorvel::UniqueFont;

constexpr const wchar_t* kWindowClass = L"QuorvelDemoGameWindow";
constexpr const wchar_t* kTitle = L"Quorvel - Jogo de demonstracao";
constexpr const wchar_t* kGameKey = L"Software\\Halcyra\\Kelm\\Config";
constexpr COLORREF kBackground = RGB(18, 20, 30);
constexpr COLORREF kGold = RGB(214, 174, 92);
constexpr COLORREF kText = RGB(225, 225, 232);

std::wstring ReadValue(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    BYTE data[512] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return L"?";
    if (type == REG_DWORD && size == sizeof(DWORD)) return std::to_wstring(*reinterpret_cast<DWORD*>(data));
    if (type == REG_SZ) return std::wstring(reinterpret_cast<wchar_t*>(data));
    return L"?";
}

std::wstring SettingsText() {
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kGameKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return L"Nenhuma configuracao de video encontrada no registro.";
    }
    const std::wstring width = ReadValue(key.get(), L"ScreenWidth");
    const std::wstring height = ReadValue(key.get(), L"ScreenHeight");
    const std::wstring windowMode = ReadValue(key.get(), L"WindowMode");
    std::wstring login = ReadValue(key.get(), L"ID");
    if (login == L"?" || login.empty()) login = L"(nenhum)";
    return L"Resolucao: " + width + L" x " + height + L"   Modo janela: " + windowMode + L"\nLogin: " + login;
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    const Brush background(CreateSolidBrush(kBackground));
    FillRect(dc, &client, background.get());
    SetBkMode(dc, TRANSPARENT);

    const Font title(CreateFontW(34, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
    const Font body(CreateFontW(18, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
    HGDIOBJ previous = SelectObject(dc, title.get());
    SetTextColor(dc, kGold);
    RECT line = {32, 32, client.right - 32, 90};
    DrawTextW(dc, L"QUORVEL", -1, &line, DT_LEFT | DT_TOP | DT_SINGLELINE);

    SelectObject(dc, body.get());
    SetTextColor(dc, kText);
    const std::wstring text = L"Jogo de demonstracao: o launcher atualizou este Main.exe e o iniciou.\n\n" +
                              SettingsText() + L"\n\nFeche esta janela para sair.";
    RECT block = {32, 100, client.right - 32, client.bottom - 24};
    DrawTextW(dc, text.c_str(), -1, &block, DT_LEFT | DT_TOP | DT_WORDBREAK);
    SelectObject(dc, previous);
    EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_SIZE:
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass)) return 1;

    const int width = 640;
    const int height = 360;
    HWND window = CreateWindowExW(0, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
