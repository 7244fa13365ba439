/*
 * Turns a box and a corner radius into one closed GDI+ path that the fill and the outline share.
 */
#include "ui/rounded_shapes.h"

#include "ui/gdiplus_session.h"

namespace quorvel {

using namespace Gdiplus::DllExports;

void FillRoundedRect(Gdiplus::GpGraphics* graphics, float x, float y, float width, float height, float radius,
                     Gdiplus::GpBrush* brush, unsigned long outlineArgb) {
    UniqueGpPath path;
    if (GdipCreatePath(Gdiplus::FillModeAlternate, path.put()) != Gdiplus::Ok) return;
    const float d = 2.0f * radius;
    // Clockwise from the top-left corner; GDI+ joins each arc to the next with a straight edge.
    GdipAddPathArc(path.get(), x, y, d, d, 180.0f, 90.0f);
    // An arc is given by the box of its whole ellipse, hence the diameter: radius 12 makes 24 x 24
    // boxes, the right-hand ones starting at x + width - 24.
    GdipAddPathArc(path.get(), x + width - d, y, d, d, 270.0f, 90.0f);
    GdipAddPathArc(path.get(), x + width - d, y + height - d, d, d, 0.0f, 90.0f);
    GdipAddPathArc(path.get(), x, y + height - d, d, d, 90.0f, 90.0f);
    GdipClosePathFigure(path.get());

    UniqueGpPen pen;
    // Made before the fill, so a failed pen leaves nothing half drawn.
    if (GdipCreatePen1(outlineArgb, 1.0f, Gdiplus::UnitWorld, pen.put()) != Gdiplus::Ok) return;
    GdipFillPath(graphics, brush, path.get());
    GdipDrawPath(graphics, pen.get(), path.get());
}

}  // namespace quorvel
