// Where everything sits in the fixed 980 x 610 launcher window: the custom-drawn buttons, the child
// controls, the drag band and the areas invalidated when one part of the picture changes. Pure values
// and small functions of them; nothing here touches a window.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quorvel {

inline constexpr int kWindowWidth = 980;
inline constexpr int kWindowHeight = 610;

// Client rows 0..72 move the borderless window like a caption.
inline constexpr int kDragBandBottom = 72;

// Client pixels; the right and bottom edges belong to the rectangle.
struct FloatRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    bool Contains(int x, int y) const {
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        return left <= fx && fx <= right && top <= fy && fy <= bottom;
    }
    bool operator==(const FloatRect&) const = default;
};

// The painter compares these numbers with the hovered button, so they are fixed.
enum class LauncherButton : std::int32_t { None = 0, Play = 1, VerifyFiles = 2, Site = 3, Ranking = 4, Close = 5 };

inline constexpr FloatRect kPlayRect{51, 446, 421, 502};
inline constexpr FloatRect kVerifyRect{51, 515, 220, 557};
inline constexpr FloatRect kSiteRect{230, 515, 308, 557};
inline constexpr FloatRect kRankingRect{318, 515, 421, 557};
inline constexpr FloatRect kCloseRect{925, 14, 962, 51};

struct ControlPlacement {
    int x;
    int y;
    int width;
    int height;
};

inline constexpr ControlPlacement kLoginEditPlacement{51, 216, 370, 30};
// The closed field and its drop-down list together.
inline constexpr ControlPlacement kResolutionComboPlacement{51, 291, 180, 160};
inline constexpr ControlPlacement kWindowedCheckPlacement{254, 292, 161, 25};
inline constexpr ControlPlacement kRememberLoginPlacement{51, 337, 178, 25};

// Status line and progress bar, repainted on every status change.
inline constexpr RECT kStatusArea{51, 382, 421, 418};
// The news panel, repainted when the news arrive.
inline constexpr RECT kNewsPanelArea{474, 354, 956, 591};

// The area to invalidate for a button: its rectangle truncated toward zero and grown by 2 pixels.
RECT ButtonInvalidRect(const FloatRect& rect);

// Answer of the window to WM_NCHITTEST for a client point that the system placed in the client
// area: HTCAPTION in the drag band except on the close button, HTCLIENT elsewhere.
LRESULT ClientHitTest(const FloatRect& closeRect, int x, int y);

}  // namespace quorvel
