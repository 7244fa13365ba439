#include "ui/image_compositor.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_capture.h"
#include "util/handles.h"
#include "support/import_spy.h"

namespace quorvel::test {
namespace {

constexpr Rgb kMarker{255, 0, 255};

// A borderless window of the frame's size that paints like the launcher: the whole frame through
// the compositor on every WM_PAINT, never erasing its background.
class FrameWindow {
public:
    FrameWindow() {
        const std::wstring className = L"QuorvelPresentTest" + std::to_wstring(GetCurrentProcessId());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &FrameWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className.c_str();
        classAtom_ = RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, className.c_str(), L"Quorvel present test", WS_POPUP, 0, 0,
                                  ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight, nullptr, nullptr,
                                  windowClass.hInstance, this);
    }
    ~FrameWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
        if (classAtom_ != 0) UnregisterClassW(MAKEINTATOM(classAtom_), GetModuleHandleW(nullptr));
    }
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    HWND get() const { return window_; }
    ImageCompositor compositor;
    int paints = 0;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<FrameWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == WM_ERASEBKGND) return 1;
        if (self != nullptr && message == WM_PAINT) {
            PAINTSTRUCT paint{};
            BeginPaint(window, &paint);
            self->Paint();
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Paint() {
        ++paints;
        compositor.SetQuality();
        compositor.Clear();
        compositor.DrawBackground();
        compositor.DrawLogo();
        compositor.DrawPanel(22, 20, 450, 590, 12);
        compositor.DrawProgressBar(51, 410, 421, 417, 60);
        compositor.DrawButton(51, 446, 421, 502, L"JOGAR AGORA", true, false);
        compositor.DrawPanel(474, 354, 955, 590, 12);
        compositor.AddText(L"Not\u00EDcias de Quorvel", 498, 373, 918, 403, 21, true);
        compositor.Present();
    }

    HWND window_ = nullptr;
    ATOM classAtom_ = 0;
};

struct BitBltCall {
    HDC target;
    int width, height;
};
ImportPatch* g_bitBltPatch = nullptr;
std::vector<BitBltCall>* g_bitBlts = nullptr;

BOOL WINAPI SpyBitBlt(HDC target, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    if (g_bitBlts != nullptr) g_bitBlts->push_back(BitBltCall{target, width, height});
    const auto original = reinterpret_cast<decltype(&BitBlt)>(g_bitBltPatch->Original());
    return original(target, x, y, width, height, source, sx, sy, rop);
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(PresentToWindow, OnePresentTransfersTheWholeFrameWhateverWasInvalidated) {
    FrameWindow window;
    ASSERT_NE(window.get(), nullptr) << "no window (is DISPLAY set?)";
    ASSERT_TRUE(window.compositor.Initialize(window.get()));
    window.compositor.SetAppearance(AppearanceSettings{});
    ShowWindow(window.get(), SW_SHOWNOACTIVATE);
    UpdateWindow(window.get());
    PumpMessages();
    ASSERT_GE(window.paints, 1);

    // The frame the window is expected to show, composed the same way into memory.
    FrameCapture expected;
    window.compositor.SetQuality();
    window.compositor.Clear();
    window.compositor.DrawBackground();
    window.compositor.DrawLogo();
    window.compositor.DrawPanel(22, 20, 450, 590, 12);
    window.compositor.DrawProgressBar(51, 410, 421, 417, 60);
    window.compositor.DrawButton(51, 446, 421, 502, L"JOGAR AGORA", true, false);
    window.compositor.DrawPanel(474, 354, 955, 590, 12);
    window.compositor.AddText(L"Not\u00EDcias de Quorvel", 498, 373, 918, 403, 21, true);
    expected.Take(window.compositor);

    // Cover the window with a marker colour, behind the window procedure's back.
    {
        const WindowDc dc(window.get());
        const UniqueBrush marker(CreateSolidBrush(RGB(kMarker.r, kMarker.g, kMarker.b)));
        const RECT all{0, 0, ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight};
        FillRect(dc.get(), &all, marker.get());
        GdiFlush();
    }
    FrameCapture shown;
    shown.TakeFromWindow(window.get());
    ASSERT_EQ(shown.Pixel(5, 5), kMarker) << "the window's pixels cannot be read back";
    ASSERT_EQ(shown.Pixel(975, 605), kMarker);

    // Invalidate the Play button alone, as hovering it does.
    std::vector<BitBltCall> transfers;
    {
        ImportPatch patch("gdi32.dll", "BitBlt", reinterpret_cast<void*>(&SpyBitBlt));
        ASSERT_TRUE(patch.Installed());
        g_bitBltPatch = &patch;
        g_bitBlts = &transfers;
        const int paintsBefore = window.paints;
        const RECT button{51, 446, 421, 502};
        InvalidateRect(window.get(), &button, FALSE);
        UpdateWindow(window.get());
        EXPECT_EQ(window.paints, paintsBefore + 1);
        g_bitBlts = nullptr;
        g_bitBltPatch = nullptr;
    }
    ASSERT_EQ(transfers.size(), 1u) << "one transfer per frame";
    EXPECT_EQ(transfers[0].width, ImageCompositor::kFrameWidth);
    EXPECT_EQ(transfers[0].height, ImageCompositor::kFrameHeight);

    shown.TakeFromWindow(window.get());
    int compared = 0;
    for (int y = 0; y < ImageCompositor::kFrameHeight; y += 7) {
        for (int x = 0; x < ImageCompositor::kFrameWidth; x += 7) {
            ASSERT_EQ(shown.Pixel(x, y), expected.Pixel(x, y)) << "at " << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 12000);
}

}  // namespace
}  // namespace quorvel::test
