#include "ui/window_painter.h"

#include <utility>

namespace quorvel {

// Index 4 gives 418 + 128 = 546; its 15-pixel title ends at 570, inside the panel's bottom edge at
// 590.
int NewsEntryTop(std::size_t index) { return 418 + 32 * static_cast<int>(index); }

// substr cuts the count to what is there, so a shorter or empty tag comes back whole.
std::wstring NewsTagShown(const std::wstring& tag) { return tag.substr(0, kNewsTagLength); }

void AddLabel(ImageCompositor& compositor, std::wstring text, float x, float y, float width, float fontSize,
              bool bold) {
    // The status line, size 14 at y 382, thus ends at 405, clear of the progress bar at 410.
    compositor.AddText(std::move(text), x, y, x + width, y + fontSize + 9, fontSize, bold);
}

namespace {

// The status line's label.
constexpr float kStatusLabelX = 51;
constexpr float kStatusLabelY = 382;
constexpr float kStatusLabelWidth = 370;
constexpr float kStatusFontSize = 14;

void DrawLauncherButton(ImageCompositor& compositor, const FloatRect& rect, std::wstring caption, bool primary,
                        bool hot) {
    compositor.DrawButton(rect.left, rect.top, rect.right, rect.bottom, std::move(caption), primary, hot);
}

void DrawNewsEntries(ImageCompositor& compositor, const std::vector<NewsItem>& news) {
    for (std::size_t i = 0; i < news.size() && i != kNewsEntriesShown; ++i) {
        const float y = static_cast<float>(NewsEntryTop(i));
        AddLabel(compositor, NewsTagShown(news[i].tag), 498, y, 55, 14, true);
        AddLabel(compositor, news[i].title, 560, y, 372, 15, false);
    }
}

}  // namespace

bool StatusTextFits(const std::wstring& text) {
    return TextFitsLabel(text, kStatusLabelWidth, kStatusFontSize, false);
}

// The news panel lies apart from the buttons and the progress bar, so it is drawn with the scenery,
// before them, without changing a pixel.
Scenery LauncherScenery() { return Scenery{{PanelShape{22, 20, 450, 590, 12}, PanelShape{474, 354, 955, 590, 12}}, 1}; }

void ComposeFrame(ImageCompositor& compositor, const FrameState& state) {
    compositor.SetQuality();
    compositor.DrawScenery(LauncherScenery());
    AddLabel(compositor, L"SEASON 6     /     SERVIDOR HARD", 115, 144, 300, 13, true);
    AddLabel(compositor, L"Login do jogo", 51, 188, 370, 16, true);
    AddLabel(compositor, L"Resolu\u00e7\u00e3o", 51, 265, 370, 16, true);
    AddLabel(compositor, state.statusText, kStatusLabelX, kStatusLabelY, kStatusLabelWidth, kStatusFontSize, false);
    compositor.DrawProgressBar(51, 410, 421, 417, state.progress);

    DrawLauncherButton(compositor, state.playRect, state.updating ? L"ATUALIZANDO..." : L"JOGAR AGORA", true,
                       state.hotButton == LauncherButton::Play);
    DrawLauncherButton(compositor, state.verifyRect, L"Verificar arquivos", false,
                       state.hotButton == LauncherButton::VerifyFiles);
    DrawLauncherButton(compositor, state.siteRect, L"Site", false, state.hotButton == LauncherButton::Site);
    DrawLauncherButton(compositor, state.rankingRect, L"Ranking", false, state.hotButton == LauncherButton::Ranking);

    AddLabel(compositor, L"Not\u00edcias de Quorvel", 498, 373, 420, 21, true);
    if (state.news.empty()) AddLabel(compositor, state.newsStatus, 498, 421, 425, 15, false);
    DrawNewsEntries(compositor, state.news);

    DrawLauncherButton(compositor, state.closeRect, L"\u00d7", false, state.hotButton == LauncherButton::Close);
}

// A field added to FrameState needs a term here, or two states that differ only in it count as the
// same frame.
bool SameFrame(const FrameState& a, const FrameState& b) {
    return a.statusText == b.statusText && a.progress == b.progress && a.updating == b.updating &&
           a.hotButton == b.hotButton && a.playRect == b.playRect && a.verifyRect == b.verifyRect &&
           a.siteRect == b.siteRect && a.rankingRect == b.rankingRect && a.closeRect == b.closeRect &&
           a.news == b.news && a.newsStatus == b.newsStatus;
}

void PaintFrame(ImageCompositor& compositor, const FrameState& state) {
    ComposeFrame(compositor, state);
    // Also draws the texts queued above and empties the list, so the next frame starts without
    // them.
    compositor.Present();
}

}  // namespace quorvel
