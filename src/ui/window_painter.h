// The launcher's picture, drawn in a fixed order through the image compositor: panels, logo,
// labels, status line, progress bar, buttons and the news panel. The frame depends only on the
// state handed in.
#pragma once

#include <string>
#include <vector>

#include "news/news_feed.h"
#include "ui/image_compositor.h"
#include "ui/window_layout.h"

namespace quorvel {

// What one frame shows; everything is read, nothing kept.
struct FrameState {
    const std::wstring& statusText;
    int progress;
    bool updating;
    LauncherButton hotButton;
    FloatRect playRect;
    FloatRect verifyRect;
    FloatRect siteRect;
    FloatRect rankingRect;
    FloatRect closeRect;
    const std::vector<NewsItem>& news;
    const std::wstring& newsStatus;
};

inline constexpr std::size_t kNewsEntriesShown = 5;
inline constexpr std::size_t kNewsTagLength = 5;

// Top of news entry `index` (0-based): 418, 450, 482, 514, 546.
int NewsEntryTop(std::size_t index);

// The part of a tag that the panel shows: its first five UTF-16 units.
std::wstring NewsTagShown(const std::wstring& tag);

// A one-line text at x, y, `width` wide and 9 pixels taller than its font; gold when bold.
void AddLabel(ImageCompositor& compositor, std::wstring text, float x, float y, float width, float fontSize,
              bool bold);

// Whether a status line shows whole in the status label, as ComposeFrame draws it.
bool StatusTextFits(const std::wstring& text);

// The panels of every frame, the logo laid over the first: composed once with the pictures.
Scenery LauncherScenery();

// Composes one whole frame (texts waiting in the compositor's draw list) without presenting it.
void ComposeFrame(ImageCompositor& compositor, const FrameState& state);
// Whether two states make the same frame: every field alike, texts and news by content.
bool SameFrame(const FrameState& a, const FrameState& b);

// Composes one whole frame and presents it to the window.
void PaintFrame(ImageCompositor& compositor, const FrameState& state);

}  // namespace quorvel
