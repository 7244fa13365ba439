#include "ui/rounded_shapes.h"

#include <gtest/gtest.h>

#include "frame_capture.h"
#include "ui/gdiplus_session.h"

namespace quorvel::test {
namespace {

using namespace Gdiplus::DllExports;

// A small white GDI+ bitmap to draw shapes on, read back with GdipBitmapGetPixel.
class RoundedRectDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Start());
        ASSERT_EQ(GdipCreateBitmapFromScan0(200, 120, 0, PixelFormat32bppPARGB, nullptr, bitmap.put()), Gdiplus::Ok);
        ASSERT_EQ(GdipGetImageGraphicsContext(bitmap.get(), graphics.put()), Gdiplus::Ok);
        GdipSetSmoothingMode(graphics.get(), Gdiplus::SmoothingModeAntiAlias);
        GdipGraphicsClear(graphics.get(), 0xFFFFFFFF);
    }
    void TearDown() override {
        graphics.reset();
        bitmap.reset();
    }
    Rgb At(int x, int y) {
        GdipFlush(graphics.get(), Gdiplus::FlushIntentionFlush);
        Gdiplus::ARGB argb = 0;
        GdipBitmapGetPixel(bitmap.get(), x, y, &argb);
        return RgbOf(argb);
    }

    GdiplusSession session;
    UniqueGpBitmap bitmap;
    UniqueGpGraphics graphics;
};

TEST_F(RoundedRectDrawing, FillsAndLaysTheTranslucentOutlineOnTop) {
    constexpr Gdiplus::ARGB kFill = 0xFF204060;
    constexpr Gdiplus::ARGB kOutline = 0xB8D9B475;
    UniqueGpSolidFill brush;
    ASSERT_EQ(GdipCreateSolidFill(kFill, brush.put()), Gdiplus::Ok);
    FillRoundedRect(graphics.get(), 20.0f, 20.0f, 160.0f, 80.0f, 12.0f, brush.get(), kOutline);

    const Rgb white{255, 255, 255};
    EXPECT_EQ(At(100, 60), RgbOf(kFill));
    // The top and left edges carry the outline over the fill (drawn after it, or they would be the
    // fill), translucent: neither opaque gold nor the fill.
    const Rgb overFill = Blend(kOutline, RgbOf(kFill));
    for (const POINT p : {POINT{100, 20}, POINT{20, 60}}) {
        EXPECT_TRUE(Near(At(p.x, p.y), overFill, 3)) << p.x << "," << p.y << " " << At(p.x, p.y) << " vs " << overFill;
    }
    EXPECT_FALSE(Near(overFill, RgbOf(kOutline), 10));
    // The pen on the far edges may fall on the fill's last pixels or just past them.
    const Rgb overPaper = Blend(kOutline, white);
    for (const POINT p : {POINT{100, 100}, POINT{180, 60}}) {
        const Rgb edge = At(p.x, p.y);
        EXPECT_TRUE(Near(edge, overFill, 3) || Near(edge, overPaper, 3)) << p.x << "," << p.y << " " << edge;
    }
    // Corners are rounded off: the box's corner pixels stay white, just inside the arc is filled.
    for (const POINT p : {POINT{20, 20}, POINT{22, 22}, POINT{179, 20}, POINT{20, 99}, POINT{178, 98}}) {
        EXPECT_EQ(At(p.x, p.y), white) << p.x << "," << p.y;
    }
    EXPECT_EQ(At(27, 27), RgbOf(kFill));
    EXPECT_EQ(At(19, 60), white);
    EXPECT_EQ(At(100, 101), white);
}

TEST_F(RoundedRectDrawing, TakesAGradientBrush) {
    const Gdiplus::RectF box(20.0f, 10.0f, 160.0f, 100.0f);
    UniqueGpLineGradient brush;
    ASSERT_EQ(GdipCreateLineBrushFromRectWithAngle(&box, 0xFFFF0000, 0xFF0000FF, 90.0f, FALSE, Gdiplus::WrapModeTile,
                                                   brush.put()),
              Gdiplus::Ok);
    FillRoundedRect(graphics.get(), box.X, box.Y, box.Width, box.Height, 6.0f, brush.get(), 0xFF000000);
    const Rgb nearTop = At(100, 12);
    const Rgb nearBottom = At(100, 107);
    EXPECT_GT(nearTop.r, 230);
    EXPECT_LT(nearTop.b, 25);
    EXPECT_LT(nearBottom.r, 25);
    EXPECT_GT(nearBottom.b, 230);
    EXPECT_EQ(At(100, 10), (Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace quorvel::test
