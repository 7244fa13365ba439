// Pixel work on the compositor's frame-sized 32-bit premultiplied bitmaps, done directly where it
// gives exactly what GDI+ would draw and GDI+'s general path costs a frame's worth of time: filling
// with an opaque colour, copying, blending a solid colour over opaque pixels.
#pragma once

#include "ui/gdiplus_api.h"

#include <cstdint>

namespace quorvel {

inline constexpr int kFramePixelsWidth = 980;
inline constexpr int kFramePixelsHeight = 610;

// Every pixel set to an opaque colour: what clearing with it gives. False when the bitmap cannot be
// locked.
bool FillFrame(Gdiplus::GpBitmap* bitmap, Gdiplus::ARGB opaque);
bool CopyFrame(Gdiplus::GpBitmap* from, Gdiplus::GpBitmap* to);
// The pixels into a top-down 32-bit buffer of the frame's size, such as a DIB section's.
bool CopyFrameTo(Gdiplus::GpBitmap* from, std::uint32_t* bits);
// A fully opaque picture of exactly the frame's size, taken pixel for pixel: drawn at its own size
// the high-quality filter gives back each pixel as it is. False, `to` untouched, for any other.
bool CopyOpaqueFrameSizedPicture(Gdiplus::GpImage* picture, Gdiplus::GpBitmap* to);
// A colour at its own alpha laid over the opaque pixels of `area`: each channel becomes
// (colour x alpha + pixel x (255 - alpha)) / 255, truncated, as GDI+ blends a solid fill into an
// opaque pixel. False, untouched, when any pixel of the area is not opaque.
bool BlendOverOpaque(Gdiplus::GpBitmap* bitmap, const RECT& area, Gdiplus::ARGB colour);
// The pixels of a rounded rectangle that its fill covers whole and its 1-pixel outline never
// reaches, within the frame; empty when there are none.
RECT RoundedRectInterior(float left, float top, float right, float bottom, float radius);

}  // namespace quorvel
