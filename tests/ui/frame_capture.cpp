#include "frame_capture.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel::test {

namespace {
constexpr int kWidth = ImageCompositor::kFrameWidth;
constexpr int kHeight = ImageCompositor::kFrameHeight;
}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "rgb(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

Rgb RgbOf(std::uint32_t argb) {
    return Rgb{static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
               static_cast<int>(argb & 0xFF)};
}

Rgb Blend(std::uint32_t overArgb, Rgb under) {
    const int alpha = static_cast<int>(overArgb >> 24);
    const Rgb over = RgbOf(overArgb);
    auto mix = [alpha](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
    return Rgb{mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b)};
}

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

FrameCapture::FrameCapture() : canvas_(kWidth, kHeight) {}

void FrameCapture::Take(ImageCompositor& compositor) {
    compositor.PresentTo(dc());
    GdiFlush();
}

void FrameCapture::TakeFromWindow(HWND window) {
    const WindowDc windowDc(window);
    BitBlt(dc(), 0, 0, kWidth, kHeight, windowDc.get(), 0, 0, SRCCOPY);
    GdiFlush();
}

Rgb FrameCapture::Pixel(int x, int y) const {
    if (!Valid() || x < 0 || y < 0 || x >= kWidth || y >= kHeight) return Rgb{-1, -1, -1};
    return RgbOf(canvas_.At(x, y));
}

int FrameCapture::Count(const RECT& area, Rgb colour, int tolerance) const {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (Near(Pixel(x, y), colour, tolerance)) ++count;
        }
    }
    return count;
}

RECT FrameCapture::InkBounds(const RECT& area, Rgb background) const {
    RECT bounds{kWidth, kHeight, -1, -1};
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (Pixel(x, y) == background) continue;
            bounds.left = std::min<LONG>(bounds.left, x);
            bounds.top = std::min<LONG>(bounds.top, y);
            bounds.right = std::max<LONG>(bounds.right, x + 1);
            bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
        }
    }
    if (bounds.right < 0) return RECT{0, 0, 0, 0};
    return bounds;
}

void FrameCapture::Fill(Rgb colour) {
    if (!Valid()) return;
    const std::uint32_t value = (static_cast<std::uint32_t>(colour.r) << 16) |
                                (static_cast<std::uint32_t>(colour.g) << 8) | static_cast<std::uint32_t>(colour.b);
    for (int i = 0; i < kWidth * kHeight; ++i) canvas_.bits()[i] = value;
}

}  // namespace quorvel::test
