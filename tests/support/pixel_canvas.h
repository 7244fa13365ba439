// A 32-bit top-down bitmap selected into a memory context: what tests draw or present into, read
// back pixel by pixel.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "util/handles.h"

namespace quorvel::test {

class PixelCanvas {
public:
    PixelCanvas(int width, int height);
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;

    bool Valid() const { return bits_ != nullptr; }
    HDC dc() const { return dc_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel as 0x00RRGGBB; the caller keeps (x, y) inside the canvas.
    std::uint32_t At(int x, int y) const { return bits_[static_cast<std::size_t>(y) * width_ + x] & 0xFFFFFFu; }
    std::uint32_t* bits() const { return bits_; }

private:
    int width_;
    int height_;
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
    std::optional<ScopedSelection> selection_;  // ends first, so the bitmap is deselected before it goes
    std::uint32_t* bits_ = nullptr;
};

}  // namespace quorvel::test
