/*
 * Reads and writes frame bitmaps directly through GDI+ locks. Each operation opens a FramePixels
 * for its scope, checks that the lock succeeded and, where the arithmetic needs it, that the
 * pixels are opaque, and only then writes. A false result therefore tells the caller to take the
 * slower GDI+ route instead. RoundedRectInterior touches no pixels: it works out which part of a
 * panel can be handed to BlendOverOpaque.
 */
#include "ui/frame_pixels.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

using namespace Gdiplus::DllExports;

namespace {

// The 32-bit premultiplied pixels of a whole frame-sized bitmap, for one scope.
class FramePixels {
public:
    // The lock spans the whole frame whatever area is needed, so Row can be indexed with frame
    // coordinates. A null bitmap simply counts as not locked.
    FramePixels(Gdiplus::GpBitmap* bitmap, UINT mode) : bitmap_(bitmap) {
        const Gdiplus::GpRect all(0, 0, kFramePixelsWidth, kFramePixelsHeight);
        locked_ = bitmap != nullptr &&
                  GdipBitmapLockBits(bitmap, &all, mode, PixelFormat32bppPARGB, &data_) == Gdiplus::Ok;
    }
    // Unlocking ends the life of the pointers Row gave out and hands the bitmap back to GDI+.
    ~FramePixels() {
        if (locked_) GdipBitmapUnlockBits(bitmap_, &data_);
    }
    FramePixels(const FramePixels&) = delete;
    FramePixels& operator=(const FramePixels&) = delete;

    bool Locked() const { return locked_; }
    // Stride counts bytes and may be negative for bottom-up rows, hence the signed product on a
    // byte pointer before the cast. Valid only while Locked.
    std::uint32_t* Row(int y) const {
        return reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(data_.Scan0) + static_cast<INT>(y) * data_.Stride);
    }

private:
    Gdiplus::GpBitmap* bitmap_;
    Gdiplus::BitmapData data_{};
    bool locked_ = false;
};

bool AllOpaque(const FramePixels& pixels, const RECT& area) {
    for (LONG y = area.top; y < area.bottom; ++y) {
        const std::uint32_t* row = pixels.Row(y);
        for (LONG x = area.left; x < area.right; ++x) {
            if ((row[x] >> 24) != 0xFF) return false;
        }
    }
    return true;
}

// Copied row by row because the two bitmaps may have different strides.
void CopyRows(const FramePixels& from, const FramePixels& to) {
    for (int y = 0; y < kFramePixelsHeight; ++y) std::copy_n(from.Row(y), kFramePixelsWidth, to.Row(y));
}

}  // namespace

bool FillFrame(Gdiplus::GpBitmap* bitmap, Gdiplus::ARGB opaque) {
    const FramePixels pixels(bitmap, Gdiplus::ImageLockModeWrite);
    if (!pixels.Locked()) return false;
    for (int y = 0; y < kFramePixelsHeight; ++y) {
        std::fill_n(pixels.Row(y), kFramePixelsWidth, opaque);
    }
    return true;
}

bool CopyFrame(Gdiplus::GpBitmap* from, Gdiplus::GpBitmap* to) {
    const FramePixels source(from, Gdiplus::ImageLockModeRead);
    const FramePixels target(to, Gdiplus::ImageLockModeWrite);
    if (!source.Locked() || !target.Locked()) return false;
    CopyRows(source, target);
    return true;
}

bool CopyFrameTo(Gdiplus::GpBitmap* from, std::uint32_t* bits) {
    const FramePixels source(from, Gdiplus::ImageLockModeRead);
    if (!source.Locked()) return false;
    for (int y = 0; y < kFramePixelsHeight; ++y) {
        // The buffer has no padding: row y starts at y * 980, and the caller provides room for 980
        // * 610 = 597800 values.
        std::copy_n(source.Row(y), kFramePixelsWidth, bits + static_cast<std::size_t>(y) * kFramePixelsWidth);
    }
    return true;
}

bool CopyOpaqueFrameSizedPicture(Gdiplus::GpImage* picture, Gdiplus::GpBitmap* to) {
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(picture, &width);
    GdipGetImageHeight(picture, &height);
    Gdiplus::ImageType type = Gdiplus::ImageTypeUnknown;
    GdipGetImageType(picture, &type);
    // A failed size query leaves 0 and is turned away here. The type test is what makes the cast
    // to GpBitmap below valid, since a metafile is a GpImage too.
    if (width != kFramePixelsWidth || height != kFramePixelsHeight ||
        type != Gdiplus::ImageTypeBitmap) {
        return false;
    }
    const FramePixels source(static_cast<Gdiplus::GpBitmap*>(picture), Gdiplus::ImageLockModeRead);
    if (!source.Locked() || !AllOpaque(source, RECT{0, 0, kFramePixelsWidth, kFramePixelsHeight})) return false;
    // The target is locked only after the source has passed its tests, which keeps it untouched on
    // refusal.
    const FramePixels target(to, Gdiplus::ImageLockModeWrite);
    if (!target.Locked()) return false;
    CopyRows(source, target);
    return true;
}

bool BlendOverOpaque(Gdiplus::GpBitmap* bitmap, const RECT& area, Gdiplus::ARGB colour) {
    const FramePixels pixels(bitmap, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite);
    // The whole area is checked before the first write, so the caller can still draw it another
    // way. The area must lie inside the frame; nothing here clips it.
    if (!pixels.Locked() || !AllOpaque(pixels, area)) return false;
    const std::uint32_t alpha = colour >> 24;
    const std::uint32_t keep = 255 - alpha;
    const std::uint32_t red = ((colour >> 16) & 0xFF) * alpha;
    const std::uint32_t green = ((colour >> 8) & 0xFF) * alpha;
    const std::uint32_t blue = (colour & 0xFF) * alpha;
    for (LONG y = area.top; y < area.bottom; ++y) {
        std::uint32_t* row = pixels.Row(y);
        for (LONG x = area.left; x < area.right; ++x) {
            const std::uint32_t p = row[x];
            // With black at alpha 127, a channel of 100 becomes (0 + 100 * 128) / 255 = 50. The
            // weights add up to 255, so a result cannot exceed 255 and spill into the next
            // channel.
            const std::uint32_t r = (red + ((p >> 16) & 0xFF) * keep) / 255;
            const std::uint32_t g = (green + ((p >> 8) & 0xFF) * keep) / 255;
            const std::uint32_t b = (blue + (p & 0xFF) * keep) / 255;
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return true;
}

// Between the straight stretches of its sides, a margin away from every edge.
RECT RoundedRectInterior(float left, float top, float right, float bottom, float radius) {
    // Converting a NaN or a huge float to LONG is undefined, so such values give an empty
    // rectangle first.
    for (const float value : {left, top, right, bottom, radius}) {
        if (!std::isfinite(value) || std::fabs(value) > 1e6f) return RECT{};
    }
    // Example: left 50.5, top 100, right 421, bottom 138 and radius 6 give 53, 108, 419, 130. The
    // corners take the radius off top and bottom, and 2 more pixels go on each side.
    RECT inner{static_cast<LONG>(std::ceil(left)) + 2, static_cast<LONG>(std::ceil(top + std::max(radius, 0.0f))) + 2,
               static_cast<LONG>(std::floor(right)) - 2,
               static_cast<LONG>(std::floor(bottom - std::max(radius, 0.0f))) - 2};
    inner.left = std::max<LONG>(inner.left, 0);
    inner.top = std::max<LONG>(inner.top, 0);
    inner.right = std::min<LONG>(inner.right, kFramePixelsWidth);
    inner.bottom = std::min<LONG>(inner.bottom, kFramePixelsHeight);
    if (inner.right <= inner.left || inner.bottom <= inner.top) return RECT{};
    return inner;
}

}  // namespace quorvel
