// The steps of the launcher's start that are its own, timed one by one in a fresh process with the
// launcher's library: GDI+ start-up, decoding and preparing the pictures, composing and presenting
// the first frame, and a later frame (what a hover repaint costs). Prints key=value lines in
// milliseconds. Usage: bench_start_steps BACKGROUND LOGO
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ui/image_compositor.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"
#include "util/handles.h"

namespace {

double NowMs() { return 1000.0 * quorvel::bench::NowSeconds(); }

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
    const quorvel::UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = quorvel::kWindowWidth;
    info.bmiHeader.biHeight = -quorvel::kWindowHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const quorvel::UniqueBitmap bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const quorvel::ScopedSelection selected(dc.get(), bitmap.get());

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
        compositor.SetAppearance(settings, quorvel::LauncherScenery());
        const double pictures = NowMs() - t;
        t = NowMs();
        quorvel::ComposeFrame(compositor, state);
        const double compose = NowMs() - t;
        t = NowMs();
        compositor.PresentTo(dc.get());
        GdiFlush();
        const double present = NowMs() - t;
        state.hotButton = quorvel::LauncherButton::Site;
        t = NowMs();
        quorvel::ComposeFrame(compositor, state);
        compositor.PresentTo(dc.get());
        GdiFlush();
        const double later = NowMs() - t;
        std::printf("process_to_main_ms=%.2f\ngdiplus_start_ms=%.2f\npictures_ms=%.2f\nfirst_compose_ms=%.2f\n"
                    "first_present_ms=%.2f\nlater_frame_ms=%.2f\n",
                    toMain, gdiplus, pictures, compose, present, later);
    }
    return result;
}
