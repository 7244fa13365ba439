// The launcher window's picture: a 980 x 610 frame composed off screen with GDI+ (background, logo,
// panels, buttons, progress bar), its texts drawn with GDI on top, and the whole frame copied to the
// window in one transfer, which keeps the borderless window free of flicker.
#pragma once

#include "ui/gdiplus_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/draw_list.h"
#include "ui/gdiplus_session.h"
#include "util/handles.h"

namespace quorvel {

// What the window hands over once after start-up. Opacities and darkness run from 0.0 to 1.0.
struct AppearanceSettings {
    std::wstring backgroundPath;
    std::wstring logoPath;
    bool showLogo = true;
    // When no logo is drawn: show the title "Quorvel" in its place, or leave the place empty.
    bool showFallbackTitle = true;
    float backgroundOpacity = 1.0f;  // the background picture's alpha over the base colour
    float logoOpacity = 1.0f;        // the logo picture's alpha
    float backgroundDarkness = 0.18f;
    float logoX = 36.0f;
    float logoY = 84.0f;
    float logoWidth = 360.0f;
    float logoHeight = 115.0f;
};

// A panel as DrawPanel draws it.
struct PanelShape {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float radius = 0;
    bool operator==(const PanelShape&) const = default;
};

// What lies under every frame and never changes with its state: the base colour, the background
// and its veil, the panels in order, and the logo laid over the first `panelsUnderLogo` of them.
// Whatever a frame draws later must lie apart from the panels drawn after the logo, so that drawing
// them first changes no pixel.
struct Scenery {
    std::vector<PanelShape> panels;
    std::size_t panelsUnderLogo = 0;
    bool operator==(const Scenery&) const = default;
};

// Owns GDI+ for the process. Used on the window thread only, apart from the thread that loads the
// pictures for BeginAppearance. SetQuality, Clear, DrawBackground, DrawLogo, Present and the
// destructor wait for that thread, so a frame begun with Clear never sees half-loaded pictures;
// panels, buttons, the progress bar and texts read neither pictures nor settings and do not wait.
// Every drawing call lands in the back buffer at once except texts, which wait in the draw list until
// Present. Rectangles are left, top, right, bottom in client pixels.
class ImageCompositor {
public:
    static constexpr int kFrameWidth = 980;
    static constexpr int kFrameHeight = 610;

    ImageCompositor() = default;
    // Releases every GDI+ object, then shuts GDI+ down if Initialize started it.
    ~ImageCompositor();
    ImageCompositor(const ImageCompositor&) = delete;
    ImageCompositor& operator=(const ImageCompositor&) = delete;

    // Starts GDI+ and makes the back buffer; false when either fails.
    bool Initialize(HWND window);
    // The window that Present copies to, for a compositor initialised before its window existed.
    void AttachWindow(HWND window) { window_ = window; }
    // Keeps the settings and loads both pictures; a picture that cannot be loaded is left out.
    // The background is scaled and veiled here, once, not at every frame, and so is `scenery`
    // composed on it when given.
    void SetAppearance(const AppearanceSettings& settings, Scenery scenery = {});
    // The same on a thread of its own, so the window can be built meanwhile; the calls named above
    // the class wait for it, and so do SetAppearance, DrawScenery and a second BeginAppearance.
    void BeginAppearance(const AppearanceSettings& settings, Scenery scenery = {});
    // The frame has a fixed size; the window's size changes nothing.
    void Resize(std::uint16_t width, std::uint16_t height);

    void SetQuality();
    void Clear();
    // Lays the background picture under its veil over the whole frame. It is composed once, in
    // SetAppearance, on the base colour: whatever the frame held before is replaced.
    void DrawBackground();
    // The logo scaled into the top-left of its box, or the fallback title.
    void DrawLogo();
    // The frame's start: what Clear, DrawBackground, the panels and DrawLogo in the scenery's order
    // give, copied from the layer composed with the pictures when it was composed for this scenery.
    void DrawScenery(const Scenery& scenery);
    // Gold when bold, near white otherwise; top-left aligned.
    void AddText(std::wstring text, float left, float top, float right, float bottom, float fontSize, bool bold);
    void DrawPanel(float left, float top, float right, float bottom, float radius);
    void DrawButton(float left, float top, float right, float bottom, std::wstring caption, bool primary, bool hot);
    // Percentages at or below 0 show the track alone; above 100 count as 100.
    void DrawProgressBar(float left, float top, float right, float bottom, int percent);

    // Finishes the frame (texts included) and copies all of it to the window, however little of the
    // window was invalidated. Empties the draw list.
    void Present();
    // The same, onto any device context: what Present does with the window's own.
    void PresentTo(HDC target);
    // Present in two halves, so the frame can be finished ahead, off the window's thread: the frame
    // finished, texts included, and the draw list emptied; then the finished frame copied to the
    // window as Present would, however often.
    void FinishFrame();
    void PresentFinished();
    // Drops the texts waiting for Present, for a frame composed afresh.
    void DiscardTexts() { drawList_.Clear(); }

    // The composed shapes and pictures, without the texts; null before Initialize succeeds.
    Gdiplus::GpBitmap* BackBuffer() const { return backBuffer_.get(); }
    const DrawList& PendingTexts() const { return drawList_; }

private:
    // The memory context and 32-bit bitmap a frame is finished in, kept from frame to frame.
    struct FrameDc {
        UniqueMemoryDc dc;
        UniqueBitmap bitmap;
        std::optional<ScopedSelection> selection;  // ends first: the bitmap is deselected before it goes
        std::uint32_t* bits = nullptr;
    };

    void FinishAppearance();
    // The logo onto `graphics`; false when there is none to draw.
    bool DrawLogoOn(Gdiplus::GpGraphics* graphics);
    void AddFallbackTitle();
    // The backdrop with the scenery's panels and the logo, composed once into `sceneryLayer_`.
    void ComposeScenery();
    void LoadAppearance() noexcept;
    // The base colour, the background picture and the veil, composed once into `backdrop_`.
    void ComposeBackdrop(UniqueGpImage background);
    bool FrameDcFor(HDC target);
    // The back buffer and the texts into the frame context; false, the list emptied, without one.
    bool FinishFrameFor(HDC target);

    // Declared first so that it ends last, after every GDI+ object below is gone.
    GdiplusSession gdiplus_;
    HWND window_ = nullptr;
    DrawList drawList_;
    AppearanceSettings settings_;
    UniqueGpImage logo_;
    UniqueGpBitmap backdrop_;
    Scenery scenery_;
    UniqueGpBitmap sceneryLayer_;
    bool sceneryHasLogo_ = false;
    UniqueGpBitmap backBuffer_;
    UniqueGpGraphics graphics_;
    UniqueGpSolidFill panelFill_;
    UniqueGpSolidFill progressTrack_;
    UniqueGpSolidFill progressBar_;
    FrameDc frameDc_;
    // Loads the pictures for BeginAppearance; joined before anything reads them.
    std::thread loader_;
};

}  // namespace quorvel
