#include "ui/image_compositor.h"

#include <gtest/gtest.h>

#include <memory>

#include "frame_capture.h"
#include "support/import_spy.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

namespace quorvel::test {
namespace {

void PaintOneFrame(ImageCompositor& compositor, FrameCapture& frame) {
    compositor.SetQuality();
    compositor.Clear();
    compositor.DrawBackground();
    compositor.DrawLogo();
    compositor.DrawPanel(22, 20, 450, 590, 12);
    compositor.AddText(L"Login do jogo", 51, 188, 421, 213, 16, true);
    compositor.DrawProgressBar(51, 410, 421, 417, 40);
    compositor.DrawButton(51, 446, 421, 502, L"JOGAR AGORA", true, true);
    compositor.DrawButton(925, 14, 962, 51, L"\u00D7", false, false);
    frame.Take(compositor);
}

TEST(CompositorLifecycle, GdiplusEndsOnlyAfterEveryGdiplusObjectIsGone) {
    TempDir dir;
    const auto colour = [](int x, int) { return x < 8 ? 0xFF336699u : 0x80FFCC00u; };
    ASSERT_TRUE(WritePicture(dir / "background.jpg", 32, 20, PictureFormat::Jpeg, colour));
    ASSERT_TRUE(WritePicture(dir / "logo.png", 72, 12, PictureFormat::Png, colour));
    FrameCapture frame;
    ASSERT_TRUE(frame.Valid());

    GdiplusSpy spy;
    ASSERT_TRUE(spy.Installed());
    auto compositor = std::make_unique<ImageCompositor>();
    ASSERT_TRUE(compositor->Initialize(nullptr));
    AppearanceSettings settings;
    settings.backgroundPath = (dir / "background.jpg").wstring();
    settings.logoPath = (dir / "logo.png").wstring();
    settings.backgroundOpacity = 0.6f;  // the translucent path makes image attributes too
    settings.logoOpacity = 0.6f;
    compositor->SetAppearance(settings);
    // Back buffer, its Graphics, the three solid brushes of every frame, the composed backdrop and
    // the logo stay; everything a frame makes goes with it.
    EXPECT_EQ(spy.LiveObjects(), 7u);
    PaintOneFrame(*compositor, frame);
    PaintOneFrame(*compositor, frame);
    EXPECT_EQ(spy.LiveObjects(), 7u);
    EXPECT_GT(spy.ObjectsMade(), 20u);

    compositor.reset();
    EXPECT_EQ(spy.Startups(), 1);
    EXPECT_EQ(spy.Shutdowns(), 1);
    EXPECT_EQ(spy.LiveAtShutdown(), 0u);
    EXPECT_EQ(spy.CallsAfterShutdown(), 0);
}

TEST(CompositorLifecycle, ReplacedPicturesAreReleased) {
    TempDir dir;
    ASSERT_TRUE(WritePicture(dir / "logo.png", 10, 10, PictureFormat::Png, [](int, int) { return 0xFF00FF00u; }));
    GdiplusSpy spy;
    ASSERT_TRUE(spy.Installed());
    {
        ImageCompositor compositor;
        ASSERT_TRUE(compositor.Initialize(nullptr));
        AppearanceSettings settings;
        settings.backgroundPath = (dir / "logo.png").wstring();
        settings.logoPath = settings.backgroundPath;
        compositor.SetAppearance(settings);
        compositor.SetAppearance(settings);
        EXPECT_EQ(spy.LiveObjects(), 7u);
    }
    EXPECT_EQ(spy.LiveAtShutdown(), 0u);
}

TEST(CompositorLifecycle, CompositorNeverStartedNeverShutsGdiplusDown) {
    GdiplusSpy spy;
    ASSERT_TRUE(spy.Installed());
    {
        ImageCompositor compositor;
        compositor.Clear();
        compositor.DrawPanel(0, 0, 10, 10, 2);
        compositor.AddText(L"x", 0, 0, 10, 10, 10, false);
        EXPECT_EQ(compositor.BackBuffer(), nullptr);
    }
    EXPECT_EQ(spy.Startups(), 0);
    EXPECT_EQ(spy.Shutdowns(), 0);
    EXPECT_EQ(spy.ObjectsMade(), 0u);
}

}  // namespace
}  // namespace quorvel::test
