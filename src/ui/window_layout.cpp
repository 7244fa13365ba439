/*
 * Stateless rectangle arithmetic for repainting and hit-testing.
 */
#include "ui/window_layout.h"

namespace quorvel {

RECT ButtonInvalidRect(const FloatRect& rect) {
    return RECT{static_cast<LONG>(rect.left) - 2, static_cast<LONG>(rect.top) - 2,
                static_cast<LONG>(rect.right) + 2, static_cast<LONG>(rect.bottom) + 2};
}

LRESULT ClientHitTest(const FloatRect& closeRect, int x, int y) {
    // Tested first: the close button lies inside the drag band and would otherwise drag the
    // window.
    if (closeRect.Contains(x, y)) return HTCLIENT;
    if (y <= kDragBandBottom) return HTCAPTION;
    return HTCLIENT;
}

}  // namespace quorvel
