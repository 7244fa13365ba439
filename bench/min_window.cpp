// The smallest window program we would ship: a borderless 980 x 610 window, as the launcher's, that
// paints a frame with GDI and waits for messages. The start-up benchmark compares the launcher's
// first frame with this one's.
// With --keeper it only holds a hidden window, so Wine's desktop process stays up between the
// measured starts, as the shell does on Windows; otherwise every start could pay for a new one.
#include <windows.h>

namespace {

constexpr int kWidth = 980;
constexpr int kHeight = 610;

void OnPaint(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(RGB(19, 30, 44));
    FillRect(dc, &client, back);
    DeleteObject(back);
    RECT band = {40, 40, kWidth - 40, 120};
    HBRUSH light = CreateSolidBrush(RGB(200, 160, 60));
    FillRect(dc, &band, light);
    DeleteObject(light);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(240, 240, 240));
    RECT text = {40, 160, kWidth - 40, 200};
    DrawTextW(dc, L"Janela minima", -1, &text, DT_LEFT | DT_SINGLELINE);
    EndPaint(hwnd, &paint);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        OnPaint(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
    const bool keeper = commandLine && lstrcmpW(commandLine, L"--keeper") == 0;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = L"QuorvelBenchWindow";
    if (!RegisterClassExW(&windowClass)) return 1;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
    HWND hwnd = CreateWindowExW(0, windowClass.lpszClassName,
                                keeper ? L"Quorvel Bench - Guarda do desktop" : L"Quorvel Bench - Janela minima",
                                WS_POPUP | WS_CLIPCHILDREN, x, y, kWidth, kHeight, nullptr, nullptr, instance,
                                nullptr);
    if (!hwnd) return 1;
    if (!keeper) {
        ShowWindow(hwnd, show);
        UpdateWindow(hwnd);
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
