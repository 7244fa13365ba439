#include "ui/image_compositor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame_capture.h"
#include "support/temp_dir.h"
#include "test_pictures.h"
#include "ui/gdiplus_session.h"
#include "ui/rounded_shapes.h"

namespace quorvel::test {
namespace {

constexpr std::uint32_t kBase = 0xFF0D1521;
constexpr std::uint32_t kLogoColour = 0xFF20C040;
constexpr Rgb kGold{0xF4, 0xCB, 0x8C};
constexpr Rgb kNearWhite{0xEE, 0xF3, 0xFA};
constexpr RECT kWholeFrame{0, 0, ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight};
constexpr RECT kTitleBox{130, 60, 421, 138};

std::uint32_t Veil(int alpha) { return static_cast<std::uint32_t>(alpha) << 24; }

// No veil and no pictures unless a test asks for them.
AppearanceSettings Plain() {
    AppearanceSettings settings;
    settings.backgroundDarkness = 0.0f;
    return settings;
}

class ComposedFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame.Valid());
        ASSERT_TRUE(compositor.Initialize(nullptr));
    }

    std::wstring Picture(const char* name, int width, int height, PictureFormat format,
                         const std::function<std::uint32_t(int, int)>& argbAt) {
        const std::filesystem::path file = dir / name;
        EXPECT_TRUE(WritePicture(file, width, height, format, argbAt)) << name;
        return file.wstring();
    }
    std::wstring WhiteBackground() {
        return Picture("white.png", 16, 10, PictureFormat::Png, [](int, int) { return 0xFFFFFFFFu; });
    }
    // Opaque logo colour with a transparent band over 40..50 % of its width, in a file of its own.
    std::wstring Logo(int width, int height) {
        const std::string name = "logo" + std::to_string(++logos) + ".png";
        return Picture(name.c_str(), width, height, PictureFormat::Png, [width](int x, int) {
            return x * 10 >= width * 4 && x * 10 < width * 5 ? 0x00000000u : kLogoColour;
        });
    }

    // The opening steps of every paint: quality, base colour, background with its veil, logo.
    void Begin(const AppearanceSettings& settings) {
        compositor.SetAppearance(settings);
        compositor.SetQuality();
        compositor.Clear();
        compositor.DrawBackground();
        compositor.DrawLogo();
    }
    void Show() { frame.Take(compositor); }

    // The frame's pixels, row after row.
    std::vector<Rgb> FramePixels() const {
        std::vector<Rgb> pixels;
        pixels.reserve(static_cast<std::size_t>(ImageCompositor::kFrameWidth) * ImageCompositor::kFrameHeight);
        for (int y = 0; y < ImageCompositor::kFrameHeight; ++y) {
            for (int x = 0; x < ImageCompositor::kFrameWidth; ++x) pixels.push_back(frame.Pixel(x, y));
        }
        return pixels;
    }
    // Every pixel of the frame as `expected` has it; the first three that differ are named.
    void ExpectFrameIs(const std::vector<Rgb>& expected) const {
        int differing = 0;
        for (int y = 0; y < ImageCompositor::kFrameHeight; ++y) {
            for (int x = 0; x < ImageCompositor::kFrameWidth; ++x) {
                const Rgb want = expected[static_cast<std::size_t>(y) * ImageCompositor::kFrameWidth + x];
                if (frame.Pixel(x, y) != want && ++differing <= 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << frame.Pixel(x, y) << " instead of " << want;
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
    void Compose(const AppearanceSettings& settings) {
        Begin(settings);
        Show();
    }

    int logos = 0;
    test::TempDir dir;
    ImageCompositor compositor;
    FrameCapture frame;
};

struct VeilCase {
    float darkness;
    int alpha;
};
const std::vector<VeilCase> kVeilCases = {{0.0f, 0}, {0.18f, 45}, {0.50f, 127}, {1.0f, 255}};

TEST_F(ComposedFrame, VeilDarkensTheBaseColourWhenThereIsNoPicture) {
    for (const VeilCase& c : kVeilCases) {
        AppearanceSettings settings = Plain();
        settings.backgroundDarkness = c.darkness;
        settings.showFallbackTitle = false;
        Compose(settings);
        const Rgb expected = Blend(Veil(c.alpha), RgbOf(kBase));
        for (const POINT p : {POINT{0, 0}, POINT{979, 609}, POINT{600, 300}}) {
            EXPECT_TRUE(Near(frame.Pixel(p.x, p.y), expected, 1))
                << "darkness " << c.darkness << " at " << p.x << "," << p.y << ": " << frame.Pixel(p.x, p.y);
        }
    }
}

TEST_F(ComposedFrame, VeilAlphaIsTheTruncatedDarknessTimes255) {
    const std::wstring white = WhiteBackground();
    for (const VeilCase& c : kVeilCases) {
        AppearanceSettings settings = Plain();
        settings.backgroundPath = white;
        settings.backgroundDarkness = c.darkness;
        settings.showFallbackTitle = false;
        Compose(settings);
        // Black at alpha a over white leaves 255 - a in every channel.
        const int grey = 255 - c.alpha;
        EXPECT_EQ(frame.Pixel(490, 300), (Rgb{grey, grey, grey}))
            << "darkness " << c.darkness << ": " << frame.Pixel(490, 300);
    }
    EXPECT_EQ(frame.Pixel(5, 5), (Rgb{0, 0, 0})) << "full darkness hides the picture completely";
}

TEST_F(ComposedFrame, BackgroundIsStretchedOverTheWholeFrame) {
    AppearanceSettings settings = Plain();
    // Quadrants of 80 x 48 pixels, aligned to the JPEG blocks so their colours stay clean.
    settings.backgroundPath = Picture("background.jpg", 160, 96, PictureFormat::Jpeg, [](int x, int y) {
        if (x < 80) return y < 48 ? 0xFFFF0000u : 0xFF00FF00u;
        return y < 48 ? 0xFF0000FFu : 0xFFFFFFFFu;
    });
    settings.showFallbackTitle = false;
    Compose(settings);
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    struct Sample {
        int x, y;
        Rgb colour;
    };
    for (const Sample& s : {Sample{0, 0, red}, Sample{979, 0, blue}, Sample{0, 609, green}, Sample{979, 609, white},
                            Sample{480, 295, red}, Sample{500, 295, blue}, Sample{480, 315, green},
                            Sample{500, 315, white}}) {
        EXPECT_TRUE(Near(frame.Pixel(s.x, s.y), s.colour, 12))
            << s.x << "," << s.y << ": " << frame.Pixel(s.x, s.y) << " expected " << s.colour;
    }
}

// The background's opening steps of a frame as GDI+ draws them when asked directly: the base
// colour, the decoded picture copied into a bitmap of its own and stretched over the frame with the
// high-quality filter (edges mirrored), then the veil. Colours of every pixel, row by row.
std::vector<Rgb> DrawnByGdiplus(const std::wstring& path, float opacity, float darkness) {
    using namespace Gdiplus::DllExports;
    std::vector<Rgb> pixels;
    UniqueGpBitmap frame;
    UniqueGpGraphics graphics;
    UniqueGpImage decoded;
    if (GdipCreateBitmapFromScan0(ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight, 0,
                                  PixelFormat32bppPARGB, nullptr, frame.put()) != Gdiplus::Ok ||
        GdipGetImageGraphicsContext(frame.get(), graphics.put()) != Gdiplus::Ok ||
        GdipLoadImageFromFile(path.c_str(), decoded.put()) != Gdiplus::Ok) {
        return pixels;
    }
    GdipSetSmoothingMode(graphics.get(), Gdiplus::SmoothingModeAntiAlias);
    GdipSetInterpolationMode(graphics.get(), Gdiplus::InterpolationModeHighQualityBicubic);
    GdipSetTextRenderingHint(graphics.get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
    GdipGraphicsClear(graphics.get(), kBase);
    UINT w = 0;
    UINT h = 0;
    GdipGetImageWidth(decoded.get(), &w);
    GdipGetImageHeight(decoded.get(), &h);
    UniqueGpBitmap copy;
    UniqueGpGraphics onCopy;
    GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, PixelFormat32bppPARGB, nullptr, copy.put());
    GdipGetImageGraphicsContext(copy.get(), onCopy.put());
    GdipSetCompositingMode(onCopy.get(), Gdiplus::CompositingModeSourceCopy);
    GdipSetInterpolationMode(onCopy.get(), Gdiplus::InterpolationModeNearestNeighbor);
    GdipDrawImageRectI(onCopy.get(), decoded.get(), 0, 0, static_cast<INT>(w), static_cast<INT>(h));
    onCopy.reset();
    UniqueGpImageAttributes attributes;
    GdipCreateImageAttributes(attributes.put());
    GdipSetImageAttributesWrapMode(attributes.get(), Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    if (opacity < 1.0f) {
        Gdiplus::ColorMatrix matrix{};
        for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
        matrix.m[3][3] = opacity;
        GdipSetImageAttributesColorMatrix(attributes.get(), Gdiplus::ColorAdjustTypeDefault, TRUE, &matrix, nullptr,
                                          Gdiplus::ColorMatrixFlagsDefault);
    }
    GdipDrawImageRectRect(graphics.get(), copy.get(), 0, 0, ImageCompositor::kFrameWidth,
                          ImageCompositor::kFrameHeight, 0, 0, static_cast<float>(w), static_cast<float>(h),
                          Gdiplus::UnitPixel, attributes.get(), nullptr, nullptr);
    UniqueGpSolidFill veil;
    GdipCreateSolidFill(static_cast<Gdiplus::ARGB>(darkness * 255.0f) << 24, veil.put());
    GdipFillRectangleI(graphics.get(), veil.get(), 0, 0, ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight);
    for (int y = 0; y < ImageCompositor::kFrameHeight; ++y) {
        for (int x = 0; x < ImageCompositor::kFrameWidth; ++x) {
            Gdiplus::ARGB argb = 0;
            GdipBitmapGetPixel(frame.get(), x, y, &argb);
            pixels.push_back(RgbOf(argb));
        }
    }
    return pixels;
}

struct BackdropCase {
    const char* name;
    int width;
    int height;
    PictureFormat format;
    bool translucentSpots;
    float opacity;
    float darkness;
};

TEST_F(ComposedFrame, BackgroundComposedOnceLooksAsDrawingItEveryFrame) {
    const BackdropCase cases[] = {
        {"frame-sized.jpg", 980, 610, PictureFormat::Jpeg, false, 1.0f, 0.18f},
        {"frame-sized.png", 980, 610, PictureFormat::Png, false, 1.0f, 0.5f},
        {"frame-sized-spots.png", 980, 610, PictureFormat::Png, true, 1.0f, 0.18f},
        {"frame-sized-faded.png", 980, 610, PictureFormat::Png, false, 0.6f, 0.18f},
        {"small.jpg", 160, 96, PictureFormat::Jpeg, false, 1.0f, 0.18f},
        {"large.png", 1200, 700, PictureFormat::Png, false, 1.0f, 0.0f},
    };
    constexpr unsigned kSeed = 20261221;
    for (const BackdropCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(kSeed));
        std::mt19937 random(kSeed);
        std::vector<std::uint32_t> noise(static_cast<std::size_t>(c.width) * c.height);
        for (std::uint32_t& pixel : noise) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
        if (c.translucentSpots) {
            for (std::size_t i = 0; i < noise.size(); i += 997) noise[i] = (noise[i] & 0xFFFFFFu) | 0x80000000u;
        }
        const int width = c.width;
        AppearanceSettings settings = Plain();
        settings.backgroundPath =
            Picture(c.name, c.width, c.height, c.format, [&](int x, int y) { return noise[y * width + x]; });
        settings.backgroundOpacity = c.opacity;
        settings.backgroundDarkness = c.darkness;
        settings.showFallbackTitle = false;
        Compose(settings);
        const std::vector<Rgb> expected = DrawnByGdiplus(settings.backgroundPath, c.opacity, c.darkness);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(ImageCompositor::kFrameWidth) * ImageCompositor::kFrameHeight);
        ExpectFrameIs(expected);
    }
}

TEST_F(ComposedFrame, UnusablePicturesFallBackToBaseColourAndTitle) {
    test::WriteFileBytes(dir / "not-a-picture.jpg", "this is text, not a picture\n");
    for (const std::wstring& path : {(dir / "missing.jpg").wstring(), (dir / "not-a-picture.jpg").wstring(),
                                    std::wstring()}) {
        AppearanceSettings settings;  // default veil 0.18
        settings.backgroundPath = path;
        settings.logoPath = path;
        Compose(settings);
        const Rgb expected = Blend(Veil(45), RgbOf(kBase));
        EXPECT_TRUE(Near(frame.Pixel(700, 100), expected, 1)) << frame.Pixel(700, 100);
        EXPECT_TRUE(Near(frame.Pixel(40, 90), expected, 1)) << "no logo drawn";
        EXPECT_GT(frame.Count(kTitleBox, kGold), 100) << "fallback title missing";
    }
}

TEST_F(ComposedFrame, LoadedPicturesLeaveTheirFilesFreeForTheUpdate) {
    AppearanceSettings settings = Plain();
    settings.backgroundPath = WhiteBackground();
    settings.logoPath = Logo(720, 115);
    compositor.SetAppearance(settings);

    // The update replaces files by renaming its download over them.
    const std::wstring replacement = Picture("new-background.png", 16, 10, PictureFormat::Png,
                                             [](int, int) { return 0xFF000000u; });
    EXPECT_TRUE(MoveFileExW(replacement.c_str(), settings.backgroundPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "background still held open, error " << GetLastError();
    EXPECT_TRUE(DeleteFileW(settings.logoPath.c_str())) << "logo still held open, error " << GetLastError();

    // The pictures were read once and stay on show.
    compositor.SetQuality();
    compositor.Clear();
    compositor.DrawBackground();
    compositor.DrawLogo();
    Show();
    EXPECT_EQ(frame.Pixel(700, 300), (Rgb{255, 255, 255}));
    EXPECT_TRUE(Near(frame.Pixel(40, 90), RgbOf(kLogoColour), 2)) << frame.Pixel(40, 90);
}

TEST_F(ComposedFrame, LogoIsScaledIntoTheTopLeftOfItsBox) {
    struct Case {
        int width, height;
        float boxX, boxY, boxWidth, boxHeight;
        RECT drawn;  // right and bottom excluded; a half-covered last row is not checked
    };
    const std::vector<Case> cases = {
        // Scale 0.5: 360 x 57.5 at 36, 84.
        {720, 115, 36, 84, 360, 115, {36, 84, 396, 141}},
        // Scale 2.3: 230 x 115.
        {100, 50, 36, 84, 360, 115, {36, 84, 266, 199}},
        // Scale 2 in a 200 x 200 box: 200 x 100 at the box's corner, not centred in it.
        {100, 50, 500, 300, 200, 200, {500, 300, 700, 400}},
    };
    const Rgb logo = RgbOf(kLogoColour);
    const Rgb base = RgbOf(kBase);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.boxWidth << "x" << c.boxHeight);
        AppearanceSettings settings = Plain();
        settings.logoPath = Logo(c.width, c.height);
        settings.logoX = c.boxX;
        settings.logoY = c.boxY;
        settings.logoWidth = c.boxWidth;
        settings.logoHeight = c.boxHeight;
        Compose(settings);
        const RECT& r = c.drawn;
        const int drawnWidth = r.right - r.left;
        for (const POINT p : {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.left, r.bottom - 1},
                              POINT{r.right - 1, r.bottom - 1}}) {
            EXPECT_TRUE(Near(frame.Pixel(p.x, p.y), logo, 2)) << "inside " << p.x << "," << p.y;
        }
        for (const POINT p : {POINT{r.left - 1, r.top + 5}, POINT{r.right, r.top + 5}, POINT{r.left + 5, r.top - 1},
                              POINT{r.left + 5, r.bottom + 1}}) {
            EXPECT_EQ(frame.Pixel(p.x, p.y), base) << "outside " << p.x << "," << p.y;
        }
        // The picture's transparent band shows what lies beneath.
        EXPECT_EQ(frame.Pixel(r.left + drawnWidth * 45 / 100, r.top + 5), base);
        EXPECT_EQ(frame.Count(kTitleBox, kGold), 0) << "title drawn although the logo was";
    }
}

TEST_F(ComposedFrame, FallbackTitleIsGoldInItsBoxWhenTheLogoIsNotDrawn) {
    const std::wstring logo = Logo(720, 115);
    struct Case {
        const char* what;
        bool showLogo;
        std::wstring path;
    };
    const std::wstring missing = (dir / "no.png").wstring();
    for (const Case& c : {Case{"logo switched off", false, logo}, Case{"logo missing", true, missing}}) {
        AppearanceSettings settings = Plain();
        settings.showLogo = c.showLogo;
        settings.logoPath = c.path;
        Compose(settings);
        const int inBox = frame.Count(kTitleBox, kGold);
        EXPECT_GT(inBox, 100) << c.what;
        EXPECT_EQ(frame.Count(kWholeFrame, kGold, 40), frame.Count(kTitleBox, kGold, 40)) << c.what << ": ink outside";
        EXPECT_EQ(frame.Count(kWholeFrame, RgbOf(kLogoColour), 2), 0) << c.what;
        const RECT ink = frame.InkBounds(kTitleBox, RgbOf(kBase));
        EXPECT_LT(ink.left, 140) << "aligned left";
        EXPECT_LT(ink.top, 80) << "aligned top";
    }
}

TEST_F(ComposedFrame, FallbackTitleSwitchedOffLeavesTheLogoAreaEmpty) {
    AppearanceSettings settings = Plain();
    settings.showLogo = false;
    settings.logoPath = Logo(720, 115);
    settings.showFallbackTitle = false;
    Begin(settings);
    EXPECT_TRUE(compositor.PendingTexts().Empty());
    Show();
    EXPECT_EQ(frame.InkBounds(kWholeFrame, RgbOf(kBase)).right, 0) << "the frame should be the base colour alone";
}

TEST_F(ComposedFrame, OpacitiesAreThePicturesAlpha) {
    const std::wstring white = WhiteBackground();
    const std::wstring logo = Logo(720, 115);
    struct Case {
        float background;
        float logo;
    };
    for (const Case& c : {Case{0.5f, 0.25f}, Case{0.0f, 0.0f}, Case{1.0f, 0.75f}}) {
        SCOPED_TRACE(testing::Message() << "opacities " << c.background << " / " << c.logo);
        AppearanceSettings settings = Plain();
        settings.backgroundPath = white;
        settings.logoPath = logo;
        settings.backgroundOpacity = c.background;
        settings.logoOpacity = c.logo;
        Compose(settings);
        const Rgb background =
            Blend((static_cast<std::uint32_t>(c.background * 255.0f) << 24) | 0xFFFFFF, RgbOf(kBase));
        EXPECT_TRUE(Near(frame.Pixel(700, 300), background, 2)) << frame.Pixel(700, 300) << " vs " << background;
        const Rgb logoOver =
            Blend((static_cast<std::uint32_t>(c.logo * 255.0f) << 24) | (kLogoColour & 0xFFFFFF), background);
        EXPECT_TRUE(Near(frame.Pixel(50, 100), logoOver, 2)) << frame.Pixel(50, 100) << " vs " << logoOver;
        // An invisible logo still counts as the logo: no title in its place.
        EXPECT_EQ(frame.Count(kTitleBox, kGold), 0);
    }
}

TEST_F(ComposedFrame, PanelIsTranslucentDarkWithATranslucentGoldOutline) {
    AppearanceSettings settings = Plain();
    settings.showFallbackTitle = false;
    Begin(settings);
    compositor.DrawPanel(22, 20, 450, 590, 12);
    Show();
    const Rgb base = RgbOf(kBase);
    const Rgb inside = Blend(0xEF08101B, base);
    const Rgb outline = Blend(0xB8D9B475, inside);
    EXPECT_TRUE(Near(frame.Pixel(236, 300), inside, 1)) << frame.Pixel(236, 300) << " vs " << inside;
    for (const POINT p : {POINT{236, 20}, POINT{22, 300}, POINT{450, 300}, POINT{236, 590}}) {
        EXPECT_TRUE(Near(frame.Pixel(p.x, p.y), outline, 3)) << p.x << "," << p.y << ": " << frame.Pixel(p.x, p.y);
    }
    for (const POINT p : {POINT{22, 20}, POINT{450, 590}, POINT{21, 300}, POINT{236, 591}}) {
        EXPECT_EQ(frame.Pixel(p.x, p.y), base) << p.x << "," << p.y;
    }
}

struct PanelCase {
    float left, top, right, bottom, radius;
};

// The same panel drawn by FillRoundedRect alone on a copy of the frame, pixel for pixel.
TEST_F(ComposedFrame, PanelLooksAsFillRoundedRectDrawsIt) {
    using namespace Gdiplus::DllExports;
    const PanelCase cases[] = {
        {22, 20, 450, 590, 12}, {474, 354, 955, 590, 12}, {100.5f, 40.25f, 300.75f, 200.5f, 7.5f},
        {10, 10, 30, 30, 12},   {-20, -15, 120, 90, 12},   {0, 0, 980, 610, 0},
    };
    constexpr unsigned kSeed = 7;
    std::mt19937 random(kSeed);
    std::vector<std::uint32_t> noise(160 * 96);
    for (std::uint32_t& pixel : noise) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    AppearanceSettings settings = Plain();
    settings.backgroundPath =
        Picture("noise.png", 160, 96, PictureFormat::Png, [&](int x, int y) { return noise[y * 160 + x]; });
    settings.showFallbackTitle = false;
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top << "," << c.right << "," << c.bottom << " r "
                                        << c.radius << ", seed " << kSeed);
        Begin(settings);
        UniqueGpBitmap reference;
        UniqueGpGraphics onReference;
        UniqueGpSolidFill fill;
        ASSERT_EQ(GdipCloneBitmapAreaI(0, 0, ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight,
                                       PixelFormat32bppPARGB, compositor.BackBuffer(), reference.put()),
                  Gdiplus::Ok);
        ASSERT_EQ(GdipGetImageGraphicsContext(reference.get(), onReference.put()), Gdiplus::Ok);
        GdipSetSmoothingMode(onReference.get(), Gdiplus::SmoothingModeAntiAlias);
        GdipSetInterpolationMode(onReference.get(), Gdiplus::InterpolationModeHighQualityBicubic);
        GdipSetTextRenderingHint(onReference.get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
        ASSERT_EQ(GdipCreateSolidFill(0xEF08101B, fill.put()), Gdiplus::Ok);
        FillRoundedRect(onReference.get(), c.left, c.top, c.right - c.left, c.bottom - c.top, c.radius, fill.get(),
                        0xB8D9B475);
        compositor.DrawPanel(c.left, c.top, c.right, c.bottom, c.radius);
        int differing = 0;
        for (int y = 0; y < ImageCompositor::kFrameHeight; ++y) {
            for (int x = 0; x < ImageCompositor::kFrameWidth; ++x) {
                Gdiplus::ARGB got = 0;
                Gdiplus::ARGB want = 0;
                GdipBitmapGetPixel(compositor.BackBuffer(), x, y, &got);
                GdipBitmapGetPixel(reference.get(), x, y, &want);
                if (got != want && ++differing <= 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got << " instead of " << want;
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(ComposedFrame, ButtonsAreVerticalGradientsWithOutlineAndCaption) {
    struct Case {
        bool primary;
        bool hot;
        RECT box;
        std::uint32_t top, bottom, outline, caption;
        int captionTolerance;
    };
    const RECT play{51, 446, 421, 502};
    const RECT site{230, 515, 308, 557};
    const std::vector<Case> cases = {
        {true, false, play, 0xFFFFDDA2, 0xFFDFA253, 0xFFFFDF9A, 0xFF281908, 0},
        {true, true, play, 0xFFFFEDB8, 0xFFDFA253, 0xFFFFDF9A, 0xFF281908, 0},
        {false, false, site, 0xFF202D40, 0xFF101926, 0xFF776348, 0xFFFFE3AF, 8},
        {false, true, site, 0xFF364867, 0xFF101926, 0xFF776348, 0xFFFFE3AF, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.primary ? "primary" : "secondary") << (c.hot ? " hot" : " normal"));
        AppearanceSettings settings = Plain();
        settings.showFallbackTitle = false;
        Begin(settings);
        const RECT& b = c.box;
        compositor.DrawButton(static_cast<float>(b.left), static_cast<float>(b.top), static_cast<float>(b.right),
                              static_cast<float>(b.bottom), c.primary ? L"JOGAR AGORA" : L"Site", c.primary, c.hot);
        Show();
        const int x = b.left + 10;  // clear of the rounded corners and of the centred caption
        const double height = b.bottom - b.top;
        const Rgb top = RgbOf(c.top), bottom = RgbOf(c.bottom);
        for (const int y : {static_cast<int>(b.top) + 1, static_cast<int>(b.top + height / 4),
                            static_cast<int>(b.bottom) - 1}) {
            const double t = (y + 0.5 - b.top) / height;
            auto lerp = [t](int from, int to) { return static_cast<int>(from + (to - from) * t + 0.5); };
            const Rgb expected{lerp(top.r, bottom.r), lerp(top.g, bottom.g), lerp(top.b, bottom.b)};
            EXPECT_TRUE(Near(frame.Pixel(x, y), expected, 3)) << "row " << y << ": " << frame.Pixel(x, y) << " vs "
                                                              << expected;
        }
        EXPECT_TRUE(Near(frame.Pixel(x, b.top), RgbOf(c.outline), 1)) << frame.Pixel(x, b.top);
        EXPECT_TRUE(Near(frame.Pixel(x, b.bottom), RgbOf(c.outline), 1)) << frame.Pixel(x, b.bottom);
        EXPECT_EQ(frame.Pixel(x, b.top - 1), RgbOf(kBase));
        EXPECT_GT(frame.Count(b, RgbOf(c.caption), c.captionTolerance), 20) << "caption colour";
    }
}

TEST_F(ComposedFrame, ProgressBarFillsItsShareOfTheTrack) {
    const Rgb track = RgbOf(0xFF304158);
    const Rgb bar = RgbOf(0xFFEFBD77);
    for (const int percent : {0, 50, 100, 150, -5}) {
        SCOPED_TRACE(testing::Message() << percent << " %");
        AppearanceSettings settings = Plain();
        settings.showFallbackTitle = false;
        Begin(settings);
        compositor.DrawProgressBar(51, 410, 421, 417, percent);
        Show();
        const int filledTo = 51 + 370 * std::clamp(percent, 0, 100) / 100;  // first column of track
        for (const int x : {51, 150, 235, 236, 300, 420}) {
            const Rgb expected = x < filledTo ? bar : track;
            EXPECT_EQ(frame.Pixel(x, 410), expected) << "column " << x;
            EXPECT_EQ(frame.Pixel(x, 416), expected) << "column " << x;
        }
        EXPECT_EQ(frame.Pixel(150, 409), RgbOf(kBase));
        EXPECT_EQ(frame.Pixel(150, 417), RgbOf(kBase));
        EXPECT_EQ(frame.Pixel(421, 413), RgbOf(kBase));
    }
}

TEST_F(ComposedFrame, TextsLieAboveEveryShapeWhateverTheOrderOfCalls) {
    AppearanceSettings settings = Plain();
    settings.showFallbackTitle = false;
    Begin(settings);
    compositor.AddText(L"Quorvel", 60, 200, 421, 260, 46, true);
    compositor.AddText(L"Pronto", 60, 300, 421, 360, 40, false);
    EXPECT_EQ(compositor.PendingTexts().Size(), 2u);
    compositor.DrawPanel(40, 180, 440, 380, 12);
    compositor.DrawButton(50, 190, 430, 370, L"", true, false);
    Show();
    EXPECT_GT(frame.Count(RECT{60, 200, 421, 260}, kGold), 100) << "bold text is gold, above the shapes";
    EXPECT_GT(frame.Count(RECT{60, 300, 421, 360}, kNearWhite), 50) << "regular text is near white, above the shapes";
    EXPECT_EQ(frame.Count(RECT{40, 180, 440, 380}, Rgb{255, 255, 255}), 0) << "texts have no background of their own";
}

TEST_F(ComposedFrame, PresentEmptiesTheTextsSoEachFrameStartsAfresh) {
    AppearanceSettings settings = Plain();
    Begin(settings);  // no logo: the title is recorded
    EXPECT_EQ(compositor.PendingTexts().Size(), 1u);
    Show();
    EXPECT_TRUE(compositor.PendingTexts().Empty());
    EXPECT_GT(frame.Count(kTitleBox, kGold), 100);

    compositor.Clear();
    Show();
    EXPECT_EQ(frame.Count(kWholeFrame, kGold), 0) << "a text of the last frame came back";

    // Without a window Present has nowhere to draw, and still drops the frame's texts.
    compositor.AddText(L"x", 0, 0, 10, 10, 10, false);
    compositor.Present();
    EXPECT_TRUE(compositor.PendingTexts().Empty());
}

TEST_F(ComposedFrame, ResizeLeavesTheFrameAt980By610) {
    AppearanceSettings settings = Plain();
    settings.showFallbackTitle = false;
    Begin(settings);
    compositor.DrawProgressBar(0, 600, 980, 610, 100);
    compositor.Resize(320, 200);
    Show();
    EXPECT_EQ(frame.Pixel(979, 609), RgbOf(0xFFEFBD77));
    EXPECT_EQ(frame.Pixel(979, 599), RgbOf(kBase));
}

// The layer composed once with the pictures gives the very pixels of drawing its parts every frame,
// on noise pictures, with and without the logo, and the title still stands in for a missing logo.
TEST_F(ComposedFrame, SceneryComposedOnceLooksAsDrawingItsPartsEveryFrame) {
    constexpr unsigned kSeed = 20261222;
    std::mt19937 random(kSeed);
    std::vector<std::uint32_t> noise(static_cast<std::size_t>(ImageCompositor::kFrameWidth) * ImageCompositor::kFrameHeight);
    for (std::uint32_t& pixel : noise) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    const std::wstring background = Picture("scenery.jpg", ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight,
                                            PictureFormat::Jpeg, [&](int x, int y) {
                                                return noise[static_cast<std::size_t>(y) * ImageCompositor::kFrameWidth + x];
                                            });
    std::vector<std::uint32_t> logoNoise(360 * 115);
    for (std::uint32_t& pixel : logoNoise) pixel = random();
    const std::wstring logo = Picture("scenery-logo.png", 360, 115, PictureFormat::Png,
                                      [&](int x, int y) { return logoNoise[static_cast<std::size_t>(y) * 360 + x]; });
    // The second panel overlaps the logo's box, so the order of the two shows.
    const Scenery scenery{{PanelShape{22, 20, 450, 590, 12}, PanelShape{300, 150, 955, 590, 12}}, 1};
    struct Case {
        const char* what;
        bool withLogo;
        bool showLogo;
        float logoOpacity;
        float backgroundOpacity;
        std::size_t panelsUnderLogo;
    };
    const Case cases[] = {
        {"logo between the panels", true, true, 1.0f, 1.0f, 1},
        {"faded logo over both panels", true, true, 0.6f, 1.0f, 2},
        {"logo under both panels, faded background", true, true, 1.0f, 0.7f, 0},
        {"no logo file: the title", false, true, 1.0f, 1.0f, 1},
        {"logo switched off: the title", true, false, 1.0f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(kSeed));
        AppearanceSettings settings;
        settings.backgroundPath = background;
        settings.logoPath = c.withLogo ? logo : std::wstring();
        settings.showLogo = c.showLogo;
        settings.logoOpacity = c.logoOpacity;
        settings.backgroundOpacity = c.backgroundOpacity;
        Scenery shapes = scenery;
        shapes.panelsUnderLogo = c.panelsUnderLogo;

        compositor.SetAppearance(settings);
        compositor.SetQuality();
        compositor.Clear();
        compositor.DrawBackground();
        for (std::size_t i = 0; i != shapes.panels.size(); ++i) {
            if (i == shapes.panelsUnderLogo) compositor.DrawLogo();
            const PanelShape& p = shapes.panels[i];
            compositor.DrawPanel(p.left, p.top, p.right, p.bottom, p.radius);
        }
        if (shapes.panelsUnderLogo == shapes.panels.size()) compositor.DrawLogo();
        Show();
        std::vector<Rgb> expected = FramePixels();

        ImageCompositor layered;
        ASSERT_TRUE(layered.Initialize(nullptr));
        layered.BeginAppearance(settings, shapes);
        layered.SetQuality();
        layered.DrawScenery(shapes);
        frame.Fill(Rgb{1, 2, 3});
        frame.Take(layered);
        ExpectFrameIs(expected);
        EXPECT_EQ(frame.Count(kTitleBox, kGold) > 100, !(c.withLogo && c.showLogo)) << "the title";

        // A scenery other than the one composed is drawn part by part, to the same pixels.
        Scenery other = shapes;
        other.panels.pop_back();
        layered.SetQuality();
        layered.DrawScenery(other);
        compositor.SetQuality();
        compositor.Clear();
        compositor.DrawBackground();
        if (other.panelsUnderLogo == 0) compositor.DrawLogo();
        compositor.DrawPanel(22, 20, 450, 590, 12);
        if (other.panelsUnderLogo >= 1) compositor.DrawLogo();
        Show();
        expected = FramePixels();
        frame.Take(layered);
        int differing = 0;
        for (int y = 0; y < ImageCompositor::kFrameHeight; y += 3) {
            for (int x = 0; x < ImageCompositor::kFrameWidth; x += 3) {
                if (frame.Pixel(x, y) != expected[static_cast<std::size_t>(y) * ImageCompositor::kFrameWidth + x]) ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << "another scenery";
    }
}

}  // namespace
}  // namespace quorvel::test
