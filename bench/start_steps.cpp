// The steps of the launcher's start that are its own, timed one by one in a fresh process with the
// launcher's library: GDI+ start-up, decoding and preparing the pictures, composing and presenting
// the first frame, and a later frame (what a hover repaint costs). Prints key=value lines in
// milliseconds. Usage: bench_start_steps BACKGROUND LOGO
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/image_compositor.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"

namespace {

double NowMs() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Milliseconds since the process was created: what loading the exe and its DLLs took.
double SinceProcessStartMs() {
    FILETIME created;
    FILETIME ignored[3];
    FILETIME now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ignored[0], &ignored[1], &ignored[2])) return -1;
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(now) - ticks(created)) / 1e4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double toMain = SinceProcessStartMs();
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_start_steps BACKGROUND LOGO\n");
        return 2;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = quorvel::kWindowWidth;
    info.bmiHeader.biHeight = -quorvel::kWindowHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(dc, bitmap);

    const std::wstring status = L"Pronto. Clique em JOGAR AGORA.";
    const std::wstring newsStatus = L"Carregando noticias...";
    const std::vector<quorvel::NewsItem> news;
    quorvel::FrameState state{status,
                              0,
                              false,
                              quorvel::LauncherButton::None,
                              quorvel::kPlayRect,
                              quorvel::kVerifyRect,
                              quorvel::kSiteRect,
                              quorvel::kRankingRect,
                              quorvel::kCloseRect,
                              news,
                              newsStatus};
    int result = 0;
    {
        quorvel::ImageCompositor compositor;
        double t = NowMs();
        if (!compositor.Initialize(nullptr)) result = 1;
        const double gdiplus = NowMs() - t;
        quorvel::AppearanceSettings settings;
        settings.backgroundPath = argv[1];
        settings.logoPath = argv[2];
        t = NowMs();
        compositor.SetAppearance(settings);
        const double pictures = NowMs() - t;
        t = NowMs();
        quorvel::ComposeFrame(compositor, state);
        const double compose = NowMs() - t;
        t = NowMs();
        compositor.PresentTo(dc);
        GdiFlush();
        const double present = NowMs() - t;
        state.hotButton = quorvel::LauncherButton::Site;
        t = NowMs();
        quorvel::ComposeFrame(compositor, state);
        compositor.PresentTo(dc);
        GdiFlush();
        const double later = NowMs() - t;
        std::printf("process_to_main_ms=%.2f\ngdiplus_start_ms=%.2f\npictures_ms=%.2f\nfirst_compose_ms=%.2f\n"
                    "first_present_ms=%.2f\nlater_frame_ms=%.2f\n",
                    toMain, gdiplus, pictures, compose, present, later);
    }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return result;
}
