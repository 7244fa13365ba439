#include "ui/image_compositor.h"

#include <algorithm>
#include <utility>

#include "ui/rounded_shapes.h"
#include "util/unique_handle.h"

namespace quorvel {

using namespace Gdiplus::DllExports;

namespace {

constexpr Gdiplus::ARGB kBaseColour = 0xFF0D1521;
constexpr Gdiplus::ARGB kGoldText = 0xFFF4CB8C;
constexpr Gdiplus::ARGB kNearWhiteText = 0xFFEEF3FA;
constexpr Gdiplus::ARGB kPanelFill = 0xEF08101B;
constexpr Gdiplus::ARGB kPanelOutline = 0xB8D9B475;
constexpr Gdiplus::ARGB kProgressTrack = 0xFF304158;
constexpr Gdiplus::ARGB kProgressBar = 0xFFEFBD77;
constexpr float kButtonRadius = 6.0f;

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

// A picture GDI+ reads from a file keeps that file open for as long as the picture lives, which
// would make every update of the launcher's own pictures fail to replace them. So the decoded
// picture is copied into a bitmap of its own and the file is let go at once.
UniqueGpImage LoadPicture(const std::wstring& path) {
    UniqueGpImage loaded;
    if (path.empty()) return loaded;
    if (GdipLoadImageFromFile(path.c_str(), loaded.put()) != Gdiplus::Ok) {
        loaded.release();
        return loaded;
    }
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(loaded.get(), &width);
    GdipGetImageHeight(loaded.get(), &height);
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
        GdipSetCompositingMode(onCopy.get(), Gdiplus::CompositingModeSourceCopy);
        GdipSetInterpolationMode(onCopy.get(), Gdiplus::InterpolationModeNearestNeighbor);
        if (GdipDrawImageRectI(onCopy.get(), loaded.get(), 0, 0, static_cast<INT>(width), static_cast<INT>(height)) !=
            Gdiplus::Ok) {
            return loaded;
        }
    }
    return UniqueGpImage(copy.release());
}

// Out-of-range or NaN values from a caller end up inside 0..1 instead of spilling into other bytes.
float UnitInterval(float value) {
    if (!(value > 0.0f)) return 0.0f;
    return std::min(value, 1.0f);
}

void DeleteDcHandle(HDC dc) { DeleteDC(dc); }
void DeleteBitmapHandle(HBITMAP bitmap) { DeleteObject(bitmap); }
using UniqueDc = UniqueHandle<HDC, DeleteDcHandle, nullptr>;
using UniqueBitmap = UniqueHandle<HBITMAP, DeleteBitmapHandle, nullptr>;

// GetDC/ReleaseDC for a window: borrowed, so released, never deleted.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// A GDI object selected into a context for one scope, the previous one put back at the end.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace

ImageCompositor::~ImageCompositor() = default;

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
    return GdipGetImageGraphicsContext(backBuffer_.get(), graphics_.put()) == Gdiplus::Ok;
}

void ImageCompositor::SetAppearance(const AppearanceSettings& settings) {
    settings_ = settings;
    background_ = LoadPicture(settings_.backgroundPath);
    logo_ = LoadPicture(settings_.logoPath);
}

void ImageCompositor::Resize(std::uint16_t, std::uint16_t) {}

void ImageCompositor::SetQuality() {
    if (!graphics_) return;
    GdipSetSmoothingMode(graphics_.get(), Gdiplus::SmoothingModeAntiAlias);
    GdipSetInterpolationMode(graphics_.get(), Gdiplus::InterpolationModeHighQualityBicubic);
    GdipSetTextRenderingHint(graphics_.get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
}

void ImageCompositor::Clear() {
    if (graphics_) GdipGraphicsClear(graphics_.get(), kBaseColour);
}

void ImageCompositor::DrawBackground() {
    if (!graphics_) return;
    if (Available(background_.get())) {
        DrawPicture(background_.get(), 0.0f, 0.0f, static_cast<float>(kFrameWidth), static_cast<float>(kFrameHeight),
                    settings_.backgroundOpacity);
    }
    const auto veilAlpha = static_cast<Gdiplus::ARGB>(UnitInterval(settings_.backgroundDarkness) * 255.0f);
    UniqueGpSolidFill veil;
    if (GdipCreateSolidFill(veilAlpha << 24, veil.put()) == Gdiplus::Ok) {
        GdipFillRectangleI(graphics_.get(), veil.get(), 0, 0, kFrameWidth, kFrameHeight);
    }
}

void ImageCompositor::DrawLogo() {
    if (!graphics_) return;
    if (settings_.showLogo && Available(logo_.get())) {
        UINT width = 0;
        UINT height = 0;
        GdipGetImageWidth(logo_.get(), &width);
        GdipGetImageHeight(logo_.get(), &height);
        if (height != 0) {
            const float w = static_cast<float>(width);
            const float h = static_cast<float>(height);
            const float scale = std::min(settings_.logoWidth / w, settings_.logoHeight / h);
            DrawPicture(logo_.get(), settings_.logoX, settings_.logoY, w * scale, h * scale, settings_.logoOpacity);
            return;
        }
    }
    if (settings_.showFallbackTitle) {
        AddText(kFallbackTitle, kFallbackTitleLeft, kFallbackTitleTop, kFallbackTitleRight, kFallbackTitleBottom,
                kFallbackTitleSize, true);
    }
}

void ImageCompositor::DrawPicture(Gdiplus::GpImage* picture, float x, float y, float width, float height,
                                  float opacity) {
    opacity = UnitInterval(opacity);
    if (opacity <= 0.0f) return;
    UINT sourceWidth = 0;
    UINT sourceHeight = 0;
    GdipGetImageWidth(picture, &sourceWidth);
    GdipGetImageHeight(picture, &sourceHeight);
    UniqueGpImageAttributes attributes;
    if (GdipCreateImageAttributes(attributes.put()) != Gdiplus::Ok) {
        GdipDrawImageRect(graphics_.get(), picture, x, y, width, height);
        return;
    }
    // Scaling samples beyond the picture's edge; mirroring the edge there keeps the last rows and
    // columns at the picture's own colour instead of fading them into transparency.
    GdipSetImageAttributesWrapMode(attributes.get(), Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    if (opacity < 1.0f) {
        Gdiplus::ColorMatrix matrix{};
        for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
        matrix.m[3][3] = opacity;
        GdipSetImageAttributesColorMatrix(attributes.get(), Gdiplus::ColorAdjustTypeDefault, TRUE, &matrix, nullptr,
                                          Gdiplus::ColorMatrixFlagsDefault);
    }
    GdipDrawImageRectRect(graphics_.get(), picture, x, y, width, height, 0.0f, 0.0f, static_cast<float>(sourceWidth),
                          static_cast<float>(sourceHeight), Gdiplus::UnitPixel, attributes.get(), nullptr, nullptr);
}

void ImageCompositor::AddText(std::wstring text, float left, float top, float right, float bottom, float fontSize,
                              bool bold) {
    label(drawList_, std::move(text), Gdiplus::RectF(left, top, right - left, bottom - top), fontSize, bold,
          bold ? kGoldText : kNearWhiteText, false);
}

void ImageCompositor::DrawPanel(float left, float top, float right, float bottom, float radius) {
    if (!graphics_) return;
    UniqueGpSolidFill fill;
    if (GdipCreateSolidFill(kPanelFill, fill.put()) != Gdiplus::Ok) return;
    FillRoundedRect(graphics_.get(), left, top, right - left, bottom - top, radius, fill.get(), kPanelOutline);
}

void ImageCompositor::DrawButton(float left, float top, float right, float bottom, std::wstring caption,
                                 bool primary, bool hot) {
    const ButtonColours& colours = primary ? kPrimaryButton : kSecondaryButton;
    const Gdiplus::RectF box(left, top, right - left, bottom - top);
    if (graphics_) {
        UniqueGpLineGradient fill;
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
    UniqueGpSolidFill track;
    if (GdipCreateSolidFill(kProgressTrack, track.put()) == Gdiplus::Ok) {
        GdipFillRectangle(graphics_.get(), track.get(), left, top, width, height);
    }
    if (percent <= 0) return;
    const float filled = width * static_cast<float>(std::min(percent, 100)) / 100.0f;
    UniqueGpSolidFill bar;
    if (GdipCreateSolidFill(kProgressBar, bar.put()) == Gdiplus::Ok) {
        GdipFillRectangle(graphics_.get(), bar.get(), left, top, filled, height);
    }
}

void ImageCompositor::Present() {
    // Without a window there is nothing to copy to; the screen is not ours to paint.
    if (window_ == nullptr) {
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

void ImageCompositor::PresentTo(HDC target) {
    if (graphics_) GdipFlush(graphics_.get(), Gdiplus::FlushIntentionFlush);
    const UniqueDc memoryDc(CreateCompatibleDC(target));
    const UniqueBitmap frame(CreateCompatibleBitmap(target, kFrameWidth, kFrameHeight));
    if (!memoryDc || !frame) {
        drawList_.Clear();
        return;
    }
    {
        const Selection selected(memoryDc.get(), frame.get());
        if (backBuffer_) {
            UniqueGpGraphics onFrame;
            if (GdipCreateFromHDC(memoryDc.get(), onFrame.put()) == Gdiplus::Ok) {
                GdipDrawImageI(onFrame.get(), backBuffer_.get(), 0, 0);
            }
        }
        SetBkMode(memoryDc.get(), TRANSPARENT);
        drawList_.Run(memoryDc.get());
        drawList_.Clear();
        BitBlt(target, 0, 0, kFrameWidth, kFrameHeight, memoryDc.get(), 0, 0, SRCCOPY);
    }
}

}  // namespace quorvel
