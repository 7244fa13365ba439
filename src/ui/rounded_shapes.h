// Rounded rectangles for panels and buttons, drawn with GDI+.
#pragma once

#include "ui/gdiplus_api.h"

namespace quorvel {

// Fills the rounded rectangle with `brush` (any GDI+ brush) and outlines it on top with a 1-pixel pen
// of `outlineArgb` (0xAARRGGBB). A path or pen that cannot be made leaves the shape out.
void FillRoundedRect(Gdiplus::GpGraphics* graphics, float x, float y, float width, float height, float radius,
                     Gdiplus::GpBrush* brush, unsigned long outlineArgb);

}  // namespace quorvel
