// Reads the frames a compositor presents: PresentTo into a 32-bit memory bitmap of the frame's size,
// then the pixels as red, green and blue.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>

#include "support/pixel_canvas.h"
#include "ui/image_compositor.h"

namespace quorvel::test {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

// The colour part of an ARGB value.
Rgb RgbOf(std::uint32_t argb);
// `over` with alpha (0..255) laid on `under`, as an 8-bit compositing step does it.
Rgb Blend(std::uint32_t overArgb, Rgb under);
// Every channel within `tolerance` of the other's.
bool Near(Rgb a, Rgb b, int tolerance);

class FrameCapture {
public:
    FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    bool Valid() const { return canvas_.Valid(); }
    HDC dc() const { return canvas_.dc(); }
    // Presents the compositor's frame into this capture.
    void Take(ImageCompositor& compositor);
    // Copies the client area of a window (what it shows right now).
    void TakeFromWindow(HWND window);
    Rgb Pixel(int x, int y) const;
    // Pixels of `area` (right and bottom excluded) within `tolerance` of `colour`.
    int Count(const RECT& area, Rgb colour, int tolerance = 0) const;
    // The smallest rectangle (right and bottom excluded) holding every pixel of `area` that differs
    // from `background`; empty (all 0) when there is none.
    RECT InkBounds(const RECT& area, Rgb background) const;
    // Fills the capture with one colour, so a test sees what a later step did not overwrite.
    void Fill(Rgb colour);

private:
    PixelCanvas canvas_;
};

}  // namespace quorvel::test
