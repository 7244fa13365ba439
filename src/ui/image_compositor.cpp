/*
 * Composes the launcher's frame in a back buffer and shows it. Shapes and pictures go into the
 * back buffer through GDI+, while texts collect in drawList_; FinishFrameFor then copies the
 * pixels into a DIB section and draws the texts on top, ready for BitBlt. Pictures may load on a
 * second thread, which owns the settings, logo, backdrop and scenery layer until FinishAppearance
 * joins it. Initialize has to come first, since decoding needs GDI+ running.
 */
#include "ui/image_compositor.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "ui/frame_pixels.h"
#include "ui/rounded_shapes.h"
#include "util/exception_boundary.h"
#include "util/handles.h"

namespace quorvel {

using namespace Gdiplus::DllExports;

// The pixel functions lock and index with their own frame constants, so a bitmap made here in
// another size would not match them.
static_assert(ImageCompositor::kFrameWidth == kFramePixelsWidth && ImageCompositor::kFrameHeight == kFramePixelsHeight);

namespace {

constexpr Gdiplus::ARGB kBaseColour = 0xFF0D1521;
constexpr Gdiplus::ARGB kGoldText = 0xFFF4CB8C;
constexpr Gdiplus::ARGB kNearWhiteText = 0xFFEEF3FA;
// Alpha 0xEF is 239 of 255, so 16/255 of the backdrop shows through a panel.
constexpr Gdiplus::ARGB kPanelFill = 0xEF08101B;
constexpr Gdiplus::ARGB kPanelOutline = 0xB8D9B475;
constexpr Gdiplus::ARGB kProgressTrack = 0xFF304158;
constexpr Gdiplus::ARGB kProgressBar = 0xFFEFBD77;
constexpr float kButtonRadius = 6.0f;

// The fill runs from top to bottom colour; a hot button replaces only the top one.
struct ButtonColours {
    Gdiplus::ARGB top;
    Gdiplus::ARGB hotTop;
    Gdiplus::ARGB bottom;
    Gdiplus::ARGB outline;
    float captionSize;
    bool captionBold;
    Gdiplus::ARGB caption;
};
constexpr ButtonColours kPrimaryButton{0xFFFFDDA2, 0xFFFFEDB8, 0xFFDFA253, 0xFFFFDF9A, 19.0f, true, 0xFF281908};
constexpr ButtonColours kSecondaryButton{0xFF202D40, 0xFF364867, 0xFF101926, 0xFF776348, 15.0f, false, 0xFFFFE3AF};

const wchar_t kFallbackTitle[] = L"Quorvel";
constexpr float kFallbackTitleLeft = 130.0f;
constexpr float kFallbackTitleTop = 60.0f;
constexpr float kFallbackTitleRight = 421.0f;
constexpr float kFallbackTitleBottom = 138.0f;
constexpr float kFallbackTitleSize = 46.0f;

bool Available(Gdiplus::GpImage* picture) {
    UINT width = 0;
    return picture != nullptr && GdipGetImageWidth(picture, &width) == Gdiplus::Ok && width != 0;
}

UniqueGpImage DecodePicture(const std::wstring& path) {
    UniqueGpImage loaded;
    if (path.empty()) return loaded;
    // On failure the slot is emptied without deleting, as no picture was handed over. A picture
    // that did load still holds its file open.
    if (GdipLoadImageFromFile(path.c_str(), loaded.put()) != Gdiplus::Ok) loaded.release();
    return loaded;
}

// A picture GDI+ reads from a file keeps that file open for as long as the picture lives, which
// would make every update of the launcher's own pictures fail to replace them. So the decoded
// picture is copied into a bitmap of its own and the file is let go with the decoded one.
UniqueGpImage CopyOfPicture(UniqueGpImage loaded) {
    if (!loaded) return loaded;
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(loaded.get(), &width);
    GdipGetImageHeight(loaded.get(), &height);
    // From here on a failure returns the decoded picture itself: it can still be drawn, though its
    // file stays open with it.
    if (width == 0 || height == 0) return loaded;
    UniqueGpBitmap copy;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppPARGB,
                                  nullptr, copy.put()) != Gdiplus::Ok) {
        copy.release();
        return loaded;
    }
    {
        UniqueGpGraphics onCopy;
        if (GdipGetImageGraphicsContext(copy.get(), onCopy.put()) != Gdiplus::Ok) return loaded;
        // Source copy writes the pixels with their alpha instead of blending them, and nearest
        // neighbour is enough because the size does not change. The width and height are given so
        // that the picture's own resolution cannot scale it.
        GdipSetCompositingMode(onCopy.get(), Gdiplus::CompositingModeSourceCopy);
        GdipSetInterpolationMode(onCopy.get(), Gdiplus::InterpolationModeNearestNeighbor);
        if (GdipDrawImageRectI(onCopy.get(), loaded.get(), 0, 0, static_cast<INT>(width), static_cast<INT>(height)) !=
            Gdiplus::Ok) {
            return loaded;
        }
    }
    // Ownership moves from the bitmap owner to an image owner; both release through
    // GdipDisposeImage. The Graphics on the copy has already ended with the block above.
    return UniqueGpImage(copy.release());
}

UniqueGpImage LoadPicture(const std::wstring& path) { return CopyOfPicture(DecodePicture(path)); }

// Out-of-range or NaN values from a caller end up inside 0..1 instead of spilling into other bytes.
float UnitInterval(float value) {
    // Negated on purpose: a comparison with NaN is false, so NaN lands here and becomes 0.
    if (!(value > 0.0f)) return 0.0f;
    return std::min(value, 1.0f);
}

void ApplyQuality(Gdiplus::GpGraphics* graphics) {
    GdipSetSmoothingMode(graphics, Gdiplus::SmoothingModeAntiAlias);
    GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
    GdipSetTextRenderingHint(graphics, Gdiplus::TextRenderingHintAntiAliasGridFit);
}

void DrawPictureOn(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* picture, float x, float y, float width,
                   float height, float opacity) {
    opacity = UnitInterval(opacity);
    if (opacity <= 0.0f) return;
    UINT sourceWidth = 0;
    UINT sourceHeight = 0;
    GdipGetImageWidth(picture, &sourceWidth);
    GdipGetImageHeight(picture, &sourceHeight);
    UniqueGpImageAttributes attributes;
    if (GdipCreateImageAttributes(attributes.put()) != Gdiplus::Ok) {
        GdipDrawImageRect(graphics, picture, x, y, width, height);
        return;
    }
    // Scaling samples beyond the picture's edge; mirroring the edge there keeps the last rows and
    // columns at the picture's own colour instead of fading them into transparency.
    GdipSetImageAttributesWrapMode(attributes.get(), Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    if (opacity < 1.0f) {
        Gdiplus::ColorMatrix matrix{};
        for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
        // An identity matrix except for the alpha factor: at opacity 0.5 a pixel of alpha 200 is
        // drawn with 100, its colour unchanged.
        matrix.m[3][3] = opacity;
        GdipSetImageAttributesColorMatrix(attributes.get(), Gdiplus::ColorAdjustTypeDefault, TRUE, &matrix, nullptr,
                                          Gdiplus::ColorMatrixFlagsDefault);
    }
    GdipDrawImageRectRect(graphics, picture, x, y, width, height, 0.0f, 0.0f, static_cast<float>(sourceWidth),
                          static_cast<float>(sourceHeight), Gdiplus::UnitPixel, attributes.get(), nullptr, nullptr);
}

// A panel onto `bitmap` through its `graphics`: the big flat inside is one blend per pixel, GDI+
// draws the rounded rim around it.
void DrawPanelOn(Gdiplus::GpGraphics* graphics, Gdiplus::GpBitmap* bitmap, Gdiplus::GpSolidFill* fill,
                 const PanelShape& panel) {
    const RECT inner = RoundedRectInterior(panel.left, panel.top, panel.right, panel.bottom, panel.radius);
    bool clipped = !IsRectEmpty(&inner) &&
                   GdipSetClipRectI(graphics, inner.left, inner.top, inner.right - inner.left,
                                    inner.bottom - inner.top, Gdiplus::CombineModeExclude) == Gdiplus::Ok;
    // The inside is already excluded from GDI+ drawing at this point, so the translucent fill
    // cannot land on it twice. If the blend refuses because a pixel is not opaque, nothing was
    // changed, and lifting the clip lets FillRoundedRect paint the whole panel.
    if (clipped && !BlendOverOpaque(bitmap, inner, kPanelFill)) {
        GdipResetClip(graphics);
        clipped = false;
    }
    FillRoundedRect(graphics, panel.left, panel.top, panel.right - panel.left, panel.bottom - panel.top, panel.radius,
                    fill, kPanelOutline);
    // The Graphics is shared with later shapes, which would otherwise lose whatever falls inside
    // this panel.
    if (clipped) GdipResetClip(graphics);
}

}  // namespace

// The loader works on this object's members, so it must end before they do; destroying a thread
// that is still joinable would also terminate the process.
ImageCompositor::~ImageCompositor() { FinishAppearance(); }

// May be called again for another window. It precedes SetAppearance and BeginAppearance, because
// ComposeBackdrop gives up while GDI+ is not started. After a false result without a back buffer
// the drawing methods skip their shapes.
bool ImageCompositor::Initialize(HWND window) {
    window_ = window;
    if (!gdiplus_.Start()) return false;
    // The old Graphics is bound to the old back buffer, so it goes first.
    graphics_.reset();
    backBuffer_.reset();
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(kFrameWidth, kFrameHeight, 0, PixelFormat32bppPARGB, nullptr, &bitmap) ==
        Gdiplus::Ok) {
        backBuffer_.reset(bitmap);
    }
    if (!backBuffer_) return false;
    if (GdipGetImageGraphicsContext(backBuffer_.get(), graphics_.put()) != Gdiplus::Ok) return false;
    // The solid brushes of every frame; a brush that cannot be made leaves its shape out.
    const auto solid = [](UniqueGpSolidFill& brush, Gdiplus::ARGB colour) {
        if (GdipCreateSolidFill(colour, brush.put()) != Gdiplus::Ok) brush.release();
    };
    solid(panelFill_, kPanelFill);
    solid(progressTrack_, kProgressTrack);
    solid(progressBar_, kProgressBar);
    return true;
}

void ImageCompositor::SetAppearance(const AppearanceSettings& settings, Scenery scenery) {
    FinishAppearance();
    settings_ = settings;
    scenery_ = std::move(scenery);
    LoadAppearance();
}

// The settings and scenery are written after the previous loader has ended and before the next one
// starts, so they need no lock. Until FinishAppearance returns, they and the pictures belong to
// the loader.
void ImageCompositor::BeginAppearance(const AppearanceSettings& settings, Scenery scenery) {
    FinishAppearance();
    settings_ = settings;
    scenery_ = std::move(scenery);
    try {
        loader_ = std::thread([this] { LoadAppearance(); });
    } catch (...) {
        // When no thread can be started, the same work is done here and the caller simply waits
        // for it.
        LoadAppearance();
    }
}

// The one meeting point with the loader; once joined, further calls cost only the test. Code that
// runs on the loader must not call this, as a thread cannot join itself.
void ImageCompositor::FinishAppearance() {
    if (loader_.joinable()) loader_.join();
}

// Order matters: the backdrop and the logo must both be in place before ComposeScenery, which
// builds on them. Being noexcept, it has to deal with failures inside, since an exception leaving
// it would end the process.
void ImageCompositor::LoadAppearance() noexcept {
    // The two decoders are the slowest step of the start: the logo is read beside the background.
    UniqueGpImage logo;
    // The reader writes to the local logo by reference and takes its own copy of the path, so it
    // must be joined before logo is moved or goes out of scope.
    std::thread logoReader;
    try {
        // No logo: the title stands in its place.
        logoReader = std::thread([&logo, path = settings_.logoPath] { Unthrowing([&] { logo = LoadPicture(path); }); });
    } catch (...) {
        logo = LoadPicture(settings_.logoPath);
    }
    // Only the composed backdrop stays; the decoded picture, and with it the file, goes. Without
    // one, the first DrawBackground lays the veil alone.
    Guarded([&] { ComposeBackdrop(DecodePicture(settings_.backgroundPath)); },
            [&](std::uint32_t) { backdrop_.reset(); });
    if (logoReader.joinable()) logoReader.join();
    logo_ = std::move(logo);
    // If this fails there is simply no layer, and DrawScenery draws the pieces one by one.
    Guarded([&] { ComposeScenery(); }, [&](std::uint32_t) { sceneryLayer_.reset(); });
}

void ImageCompositor::ComposeScenery() {
    sceneryLayer_.reset();
    // The old layer is dropped first and the new one stored only at the end, so an early return
    // leaves none rather than a half-painted one.
    if (scenery_.panels.empty() || !backdrop_) return;
    UniqueGpBitmap layer;
    if (GdipCreateBitmapFromScan0(kFrameWidth, kFrameHeight, 0, PixelFormat32bppPARGB, nullptr, layer.put()) !=
        Gdiplus::Ok) {
        layer.release();
        return;
    }
    if (!CopyFrame(backdrop_.get(), layer.get())) return;
    UniqueGpGraphics onLayer;
    if (GdipGetImageGraphicsContext(layer.get(), onLayer.put()) != Gdiplus::Ok) {
        onLayer.release();
        return;
    }
    // A brush of its own: this may run on the pictures' thread while the window thread draws.
    UniqueGpSolidFill fill;
    if (GdipCreateSolidFill(kPanelFill, fill.put()) != Gdiplus::Ok) {
        fill.release();
        return;
    }
    ApplyQuality(onLayer.get());
    bool hasLogo = false;
    for (std::size_t i = 0; i != scenery_.panels.size(); ++i) {
        // panelsUnderLogo counts the panels painted before the logo: with three panels and a value
        // of 1 the order is panel 0, logo, panels 1 and 2. A value at or above the count puts the
        // logo last, after the loop.
        if (i == scenery_.panelsUnderLogo) hasLogo = DrawLogoOn(onLayer.get());
        DrawPanelOn(onLayer.get(), layer.get(), fill.get(), scenery_.panels[i]);
    }
    if (scenery_.panelsUnderLogo >= scenery_.panels.size()) hasLogo = DrawLogoOn(onLayer.get());
    sceneryHasLogo_ = hasLogo;
    // The Graphics ends before its bitmap is handed over, so nothing is still bound to the layer
    // when its pixels are locked later.
    onLayer.reset();
    sceneryLayer_ = std::move(layer);
}

// Builds base colour, picture and veil in that order. The opaque base comes first so that the
// result stays opaque even under a translucent or missing picture, which the direct blends depend
// on.
void ImageCompositor::ComposeBackdrop(UniqueGpImage background) {
    backdrop_.reset();
    if (!gdiplus_.Started()) return;
    UniqueGpBitmap backdrop;
    if (GdipCreateBitmapFromScan0(kFrameWidth, kFrameHeight, 0, PixelFormat32bppPARGB, nullptr, backdrop.put()) !=
        Gdiplus::Ok) {
        backdrop.release();
        return;
    }
    UniqueGpGraphics onBackdrop;
    if (GdipGetImageGraphicsContext(backdrop.get(), onBackdrop.put()) != Gdiplus::Ok) {
        onBackdrop.release();
        return;
    }
    ApplyQuality(onBackdrop.get());
    if (!FillFrame(backdrop.get(), kBaseColour)) GdipGraphicsClear(onBackdrop.get(), kBaseColour);
    if (Available(background.get())) {
        // The direct copy suits only full opacity and an opaque picture of the frame's size.
        // Anything else is stretched to the frame, without keeping its proportions.
        const bool copied = UnitInterval(settings_.backgroundOpacity) >= 1.0f &&
                            CopyOpaqueFrameSizedPicture(background.get(), backdrop.get());
        if (!copied) {
            const UniqueGpImage picture = CopyOfPicture(std::move(background));
            DrawPictureOn(onBackdrop.get(), picture.get(), 0.0f, 0.0f, static_cast<float>(kFrameWidth),
                          static_cast<float>(kFrameHeight), settings_.backgroundOpacity);
        }
    }
    // Darkness 0.5 gives 127 after truncation, so the veil is 0x7F000000, black at that alpha, and
    // a channel of 200 drops to 100. GDI+ fills the veil only if the direct blend refuses.
    const auto veilAlpha = static_cast<Gdiplus::ARGB>(UnitInterval(settings_.backgroundDarkness) * 255.0f);
    constexpr RECT kWholeFrame{0, 0, kFrameWidth, kFrameHeight};
    UniqueGpSolidFill veil;
    if (veilAlpha != 0 && !BlendOverOpaque(backdrop.get(), kWholeFrame, veilAlpha << 24) &&
        GdipCreateSolidFill(veilAlpha << 24, veil.put()) == Gdiplus::Ok) {
        GdipFillRectangleI(onBackdrop.get(), veil.get(), 0, 0, kFrameWidth, kFrameHeight);
    }
    onBackdrop.reset();
    backdrop_ = std::move(backdrop);
}

// Both sizes are ignored: the frame keeps its fixed size.
void ImageCompositor::Resize(std::uint16_t, std::uint16_t) {}

// Affects only the back buffer's Graphics, which Initialize makes anew with GDI+ defaults, so it
// is called after Initialize. The backdrop and the layer set their own quality.
void ImageCompositor::SetQuality() {
    FinishAppearance();
    if (graphics_) ApplyQuality(graphics_.get());
}

void ImageCompositor::Clear() {
    FinishAppearance();
    if (!graphics_) return;
    if (!FillFrame(backBuffer_.get(), kBaseColour)) GdipGraphicsClear(graphics_.get(), kBaseColour);
}

void ImageCompositor::DrawBackground() {
    FinishAppearance();
    if (!graphics_) return;
    // Before SetAppearance there is no backdrop yet: the veil of the starting darkness alone.
    if (!backdrop_) ComposeBackdrop(UniqueGpImage());
    if (backdrop_ && !CopyFrame(backdrop_.get(), backBuffer_.get())) {
        GdipDrawImageI(graphics_.get(), backdrop_.get(), 0, 0);
    }
}

// Runs on the loader as well, through ComposeScenery, and so must not join it as DrawLogo does.
// False means there is no logo to show; a logo at opacity 0 still counts as drawn and brings no
// title.
bool ImageCompositor::DrawLogoOn(Gdiplus::GpGraphics* graphics) {
    if (!settings_.showLogo || !Available(logo_.get())) return false;
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(logo_.get(), &width);
    GdipGetImageHeight(logo_.get(), &height);
    if (height == 0) return false;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The smaller ratio keeps the proportions: a 600 x 300 picture in a 300 x 100 box is scaled by
    // 1/3 to 200 x 100. It sits at the box's top-left corner, not centred.
    const float scale = std::min(settings_.logoWidth / w, settings_.logoHeight / h);
    DrawPictureOn(graphics, logo_.get(), settings_.logoX, settings_.logoY, w * scale, h * scale,
                  settings_.logoOpacity);
    return true;
}

void ImageCompositor::AddFallbackTitle() {
    if (settings_.showFallbackTitle) {
        AddText(kFallbackTitle, kFallbackTitleLeft, kFallbackTitleTop, kFallbackTitleRight, kFallbackTitleBottom,
                kFallbackTitleSize, true);
    }
}

void ImageCompositor::DrawLogo() {
    FinishAppearance();
    if (!graphics_) return;
    if (!DrawLogoOn(graphics_.get())) AddFallbackTitle();
}

void ImageCompositor::DrawScenery(const Scenery& scenery) {
    FinishAppearance();
    if (!graphics_) return;
    // The layer fits only the scenery it was composed from, hence the comparison. Its copy
    // replaces every pixel of the back buffer, so no Clear is needed. If it cannot be used, the
    // code below paints the same pieces in the same order.
    if (sceneryLayer_ && scenery == scenery_ && CopyFrame(sceneryLayer_.get(), backBuffer_.get())) {
        // The logo is in the layer; the title standing in for it is a text, drawn with the others.
        if (!sceneryHasLogo_) AddFallbackTitle();
        return;
    }
    Clear();
    DrawBackground();
    for (std::size_t i = 0; i != scenery.panels.size(); ++i) {
        if (i == scenery.panelsUnderLogo) DrawLogo();
        const PanelShape& panel = scenery.panels[i];
        DrawPanel(panel.left, panel.top, panel.right, panel.bottom, panel.radius);
    }
    if (scenery.panelsUnderLogo >= scenery.panels.size()) DrawLogo();
}

// Only records the text, so it need not wait for the loader, which leaves drawList_ alone. Edges
// become a size: left 130 and right 421 give width 291. Bold also selects the gold colour.
void ImageCompositor::AddText(std::wstring text, float left, float top, float right, float bottom, float fontSize,
                              bool bold) {
    label(drawList_, std::move(text), Gdiplus::RectF(left, top, right - left, bottom - top), fontSize, bold,
          bold ? kGoldText : kNearWhiteText, false);
}

void ImageCompositor::DrawPanel(float left, float top, float right, float bottom, float radius) {
    if (!graphics_ || !panelFill_) return;
    DrawPanelOn(graphics_.get(), backBuffer_.get(), panelFill_.get(), PanelShape{left, top, right, bottom, radius});
}

void ImageCompositor::DrawButton(float left, float top, float right, float bottom, std::wstring caption,
                                 bool primary, bool hot) {
    const ButtonColours& colours = primary ? kPrimaryButton : kSecondaryButton;
    const Gdiplus::RectF box(left, top, right - left, bottom - top);
    if (graphics_) {
        UniqueGpLineGradient fill;
        // An angle of 90 degrees runs the gradient downwards. A brush that cannot be made costs
        // the button its shape but not its caption, which is recorded below in either case.
        if (GdipCreateLineBrushFromRectWithAngle(&box, hot ? colours.hotTop : colours.top, colours.bottom, 90.0f,
                                                 FALSE, Gdiplus::WrapModeTile, fill.put()) == Gdiplus::Ok) {
            FillRoundedRect(graphics_.get(), box.X, box.Y, box.Width, box.Height, kButtonRadius, fill.get(),
                            colours.outline);
        }
    }
    label(drawList_, std::move(caption), box, colours.captionSize, colours.captionBold, colours.caption, true);
}

void ImageCompositor::DrawProgressBar(float left, float top, float right, float bottom, int percent) {
    if (!graphics_) return;
    const float width = right - left;
    const float height = bottom - top;
    if (progressTrack_) GdipFillRectangle(graphics_.get(), progressTrack_.get(), left, top, width, height);
    if (percent <= 0) return;
    // Values above 100 count as 100; a 400 pixel track at 25 percent is filled for 100 pixels. At
    // 0 or less only the track remains.
    const float filled = width * static_cast<float>(std::min(percent, 100)) / 100.0f;
    if (progressBar_) GdipFillRectangle(graphics_.get(), progressBar_.get(), left, top, filled, height);
}

void ImageCompositor::Present() {
    // Without a window there is nothing to copy to; the screen is not ours to paint.
    if (window_ == nullptr) {
        // Texts are dropped even when nothing can be shown, or they would pile up and appear in a
        // later frame.
        drawList_.Clear();
        return;
    }
    const WindowDc windowDc(window_);
    if (windowDc.get() == nullptr) {
        drawList_.Clear();
        return;
    }
    PresentTo(windowDc.get());
}

// Made on the first call and then reused for every target. With a null target CreateCompatibleDC
// matches the screen, which lets FinishFrame work without a window's context.
bool ImageCompositor::FrameDcFor(HDC target) {
    if (frameDc_.dc) return true;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kFrameWidth;
    info.bmiHeader.biHeight = -kFrameHeight;  // top-down, rows in the order of the back buffer's
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    UniqueMemoryDc dc(CreateCompatibleDC(target));
    if (!dc) return false;
    void* bits = nullptr;
    // The bitmap owns the memory that bits points to, so the pointer is good only as long as the
    // bitmap lives.
    UniqueBitmap bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr) return false;
    // Stored only when both parts exist: a set frameDc_.dc is the sign, here and in
    // PresentFinished, that the bitmap and its pixels are ready too.
    frameDc_.dc = std::move(dc);
    frameDc_.bitmap = std::move(bitmap);
    frameDc_.selection.emplace(frameDc_.dc.get(), frameDc_.bitmap.get());
    frameDc_.bits = static_cast<std::uint32_t*>(bits);
    return true;
}

void ImageCompositor::PresentTo(HDC target) {
    if (FinishFrameFor(target)) BitBlt(target, 0, 0, kFrameWidth, kFrameHeight, frameDc_.dc.get(), 0, 0, SRCCOPY);
}

// Prepares the frame without showing it; PresentFinished copies it to the window later.
void ImageCompositor::FinishFrame() { FinishFrameFor(nullptr); }

// Copies the last finished frame as it stands, with its texts, and can be repeated. It neither
// waits for the loader nor touches the back buffer.
void ImageCompositor::PresentFinished() {
    if (window_ == nullptr || !frameDc_.dc) return;
    const WindowDc windowDc(window_);
    if (windowDc.get() == nullptr) return;
    BitBlt(windowDc.get(), 0, 0, kFrameWidth, kFrameHeight, frameDc_.dc.get(), 0, 0, SRCCOPY);
}

bool ImageCompositor::FinishFrameFor(HDC target) {
    FinishAppearance();
    if (graphics_) GdipFlush(graphics_.get(), Gdiplus::FlushIntentionFlush);
    if (!FrameDcFor(target)) {
        // The frame is lost, and its texts go with it so that the next one starts empty.
        drawList_.Clear();
        return false;
    }
    // The frame is opaque, so its premultiplied pixels are already the colours GDI shows; without
    // a back buffer the frame is black, as an empty bitmap is.
    GdiFlush();
    // This writes straight into the DIB section's memory, which is why GDI's pending work on it is
    // flushed first.
    const bool copied = backBuffer_ && CopyFrameTo(backBuffer_.get(), frameDc_.bits);
    if (!copied) std::fill_n(frameDc_.bits, static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 0u);
    SetBkMode(frameDc_.dc.get(), TRANSPARENT);
    // The texts run after the pixel copy, which would otherwise overwrite them; the back buffer
    // itself stays without text. Since the list is then emptied, finishing again without redrawing
    // would show the shapes without their texts.
    drawList_.Run(frameDc_.dc.get());
    drawList_.Clear();
    // Drawn through the context's own device before any copy reads the bitmap.
    GdiFlush();
    return true;
}

}  // namespace quorvel
