// The painted frame at probe points: composed exactly as WM_PAINT does, then presented into a
// bitmap of our own so every pixel can be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app_fixture.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/pixel_canvas.h"
#include "support/import_spy.h"
#include "ui/child_controls.h"
#include "ui/window_painter.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

struct Rgb {
    int r;
    int g;
    int b;
};

// A solid-colour BMP that the compositor stretches over the whole frame. A tenth of the frame's
// size keeps the soft edges of the stretch within 10 pixels of the frame's border.
std::string SolidBitmap(Rgb colour) {
    constexpr int kWidth = kWindowWidth / 10;
    constexpr int kHeight = kWindowHeight / 10;
    constexpr int kRowBytes = (kWidth * 3 + 3) / 4 * 4;
    constexpr int kPixelBytes = kRowBytes * kHeight;
    std::string file(54 + kPixelBytes, '\0');
    auto put32 = [&file](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    file[26] = 1;
    file[28] = 24;
    put32(34, kPixelBytes);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * kRowBytes + 3 * x;
            file[at] = static_cast<char>(colour.b);
            file[at + 1] = static_cast<char>(colour.g);
            file[at + 2] = static_cast<char>(colour.r);
        }
    }
    return file;
}

// One presented frame, read back pixel by pixel.
class Frame {
public:
    explicit Frame(const AppProbe& launcher) : canvas_(kWindowWidth, kWindowHeight) {
        ComposeFrame(*launcher.compositor(), launcher.Frame());
        launcher.compositor()->PresentTo(canvas_.dc());
        GdiFlush();
    }

    Rgb At(int x, int y) const {
        const std::uint32_t pixel = canvas_.At(x, y);
        return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                   static_cast<int>(pixel & 0xFF)};
    }
    // Whether any pixel of the box satisfies `test`.
    template <typename Test>
    bool Any(int left, int top, int right, int bottom, Test test) const {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (test(At(x, y))) return true;
            }
        }
        return false;
    }
    bool SameBox(const Frame& other, int left, int top, int right, int bottom) const {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const Rgb a = At(x, y);
                const Rgb b = other.At(x, y);
                if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
            }
        }
        return true;
    }

private:
    PixelCanvas canvas_;
};

::testing::AssertionResult Near(Rgb actual, Rgb expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << actual.r << "," << actual.g << "," << actual.b << " instead of "
                                         << expected.r << "," << expected.g << "," << expected.b;
}

bool Gold(Rgb c) { return c.r > 150 && c.g > 110 && c.r - c.b > 50; }
bool White(Rgb c) { return c.r > 150 && c.g > 150 && c.b > 150; }

class PaintTest : public AppTest {
protected:
    PaintTest() {
        WriteFileBytes(dir / L"LauncherAssets\\background.jpg", SolidBitmap(kBackground));
        Set(L"Appearance", L"BackgroundDarkness", L"0");
    }
    static constexpr Rgb kBackground{200, 40, 40};
};

TEST_F(PaintTest, Frame_PanelsButtonsAndProgressBarHaveTheirColours) {
    AppProbe launcher = Start();
    launcher.SetHotButton(LauncherButton::Site);
    launcher.SetProgress(100);
    const Frame frame(launcher);

    EXPECT_TRUE(Near(frame.At(462, 300), kBackground, 3)) << "between the panels";
    // 0xEF08101B laid over the background.
    EXPECT_TRUE(Near(frame.At(435, 300), {20, 18, 28}, 5)) << "left panel";
    EXPECT_TRUE(Near(frame.At(940, 400), {20, 18, 28}, 5)) << "news panel";
    EXPECT_TRUE(Near(frame.At(940, 200), kBackground, 3)) << "above the news panel";
    // Halfway down the gold gradient from 0xFFFFDDA2 to 0xFFDFA253.
    EXPECT_TRUE(Near(frame.At(58, 474), {239, 191, 122}, 14)) << "Play";
    // Near the top of the dark gradient from 0xFF202D40 (hot 0xFF364867) to 0xFF101926.
    EXPECT_TRUE(Near(frame.At(58, 520), {30, 43, 61}, 9)) << "Verify files";
    EXPECT_TRUE(Near(frame.At(324, 520), {30, 43, 61}, 9)) << "Ranking";
    EXPECT_TRUE(Near(frame.At(236, 520), {50, 66, 95}, 9)) << "hovered Site";
    EXPECT_TRUE(Near(frame.At(931, 20), {30, 43, 61}, 9)) << "close button";
    EXPECT_TRUE(Near(frame.At(60, 413), {239, 189, 119}, 3)) << "progress bar start";
    EXPECT_TRUE(Near(frame.At(419, 413), {239, 189, 119}, 3)) << "progress bar at 100";
}

// The news panel is composed once, under the buttons and the progress bar, where each frame used to
// draw it after them: that changes no pixel only while no shape of a frame reaches it, its
// antialiased edges and a margin included.
TEST(LauncherScenery, ShapesOfEachFrameLieApartFromThePanelsAfterTheLogo) {
    const Scenery scenery = LauncherScenery();
    ASSERT_LT(scenery.panelsUnderLogo, scenery.panels.size());
    const FloatRect progressBar{51, 410, 421, 417};
    for (const FloatRect& shape : {kPlayRect, kVerifyRect, kSiteRect, kRankingRect, kCloseRect, progressBar}) {
        for (std::size_t i = scenery.panelsUnderLogo; i != scenery.panels.size(); ++i) {
            const PanelShape& panel = scenery.panels[i];
            const bool apart = shape.right + 2 <= panel.left || panel.right + 2 <= shape.left ||
                               shape.bottom + 2 <= panel.top || panel.bottom + 2 <= shape.top;
            EXPECT_TRUE(apart) << "shape at " << shape.left << "," << shape.top << " reaches panel " << i;
        }
    }
}

TEST_F(PaintTest, Frame_ProgressBarFillsItsShareOfTheTrack) {
    AppProbe launcher = Start();
    launcher.SetProgress(50);
    const Frame half(launcher);
    EXPECT_TRUE(Near(half.At(230, 413), {239, 189, 119}, 3));
    EXPECT_TRUE(Near(half.At(240, 413), {48, 65, 88}, 3)) << "track";
    launcher.SetProgress(0);
    const Frame empty(launcher);
    EXPECT_TRUE(Near(empty.At(53, 413), {48, 65, 88}, 3));
}

TEST_F(PaintTest, Frame_NewsPanelShowsAtMostFiveEntriesAtTheirRows) {
    AppProbe launcher = Start();
    std::vector<NewsItem> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(NewsItem{L"TAG" + std::to_wstring(i), L"TITULO", L""});
    launcher.SetNews(std::move(seven), L"");
    const Frame frame(launcher);
    for (int i = 0; i < 5; ++i) {
        const int y = 418 + 32 * i;
        EXPECT_TRUE(frame.Any(498, y, 553, y + 23, Gold)) << "tag of entry " << i;
        EXPECT_TRUE(frame.Any(560, y, 932, y + 24, White)) << "title of entry " << i;
    }
    EXPECT_FALSE(frame.Any(498, 578, 553, 589, Gold)) << "no sixth entry";
    EXPECT_FALSE(frame.Any(560, 578, 932, 589, White));
}

TEST_F(PaintTest, Frame_WithoutNewsTheStatusTextStandsInTheirPlace) {
    AppProbe launcher = Start();
    const Frame loading(launcher);
    EXPECT_TRUE(loading.Any(498, 421, 923, 445, White)) << "\"Carregando noticias...\"";
    EXPECT_FALSE(loading.Any(498, 418, 553, 441, Gold)) << "no tags";
}

TEST_F(PaintTest, Frame_TagsAreCutToFiveCharacters) {
    AppProbe launcher = Start();
    launcher.SetNews({NewsItem{L"12/05", L"Abertura", L""}}, L"");
    const Frame shortTag(launcher);
    launcher.SetNews({NewsItem{L"12/05/2024", L"Abertura", L""}}, L"");
    const Frame longTag(launcher);
    launcher.SetNews({NewsItem{L"12/06", L"Abertura", L""}}, L"");
    const Frame otherTag(launcher);

    EXPECT_TRUE(shortTag.SameBox(longTag, 490, 410, 560, 445));
    EXPECT_FALSE(shortTag.SameBox(otherTag, 490, 410, 560, 445)) << "the probe sees the tag at all";
}

TEST_F(PaintTest, Frame_PlayReadsUpdatingWhileARunIsInProgress) {
    AppProbe launcher = Start();
    const Frame idle(launcher);
    launcher.SetUpdating(true);
    const Frame busy(launcher);
    launcher.SetUpdating(false);
    EXPECT_FALSE(idle.SameBox(busy, 60, 450, 412, 498)) << "the caption changes";
    EXPECT_TRUE(Near(busy.At(58, 474), idle.At(58, 474), 0)) << "the gold does not";
}

// The states of the window that change what it says.
enum PaintState : unsigned {
    kIdle = 1,              // just created: ready, news loading, no logo picture
    kUpdating = 2,          // a run has started
    kNewsLoaded = 4,        // seven entries arrived, five are shown
    kNewsUnavailable = 8,   // the news site did not answer
    kWithLogo = 16,         // as idle, with a logo picture in place of the title
};
constexpr unsigned kAll = kIdle | kUpdating | kNewsLoaded | kNewsUnavailable | kWithLogo;

constexpr UINT kTopLeft = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
constexpr COLORREF kGoldText = RGB(0xF4, 0xCB, 0x8C);
constexpr COLORREF kWhiteText = RGB(0xEE, 0xF3, 0xFA);
constexpr COLORREF kPlayCaption = RGB(0x28, 0x19, 0x08);
constexpr COLORREF kButtonCaption = RGB(0xFF, 0xE3, 0xAF);

struct PaintedText {
    const wchar_t* text;
    RECT rect;
    UINT format;
    COLORREF colour;
    int fontHeight;
    int fontWeight;
    unsigned states;  // the PaintStates that show it
};

// Every text of the window and its news panel, in the order a frame paints them.
const PaintedText kPaintedTexts[] = {
    {L"Quorvel", {130, 60, 421, 138}, kTopLeft, kGoldText, -46, FW_BOLD, kAll & ~kWithLogo},
    {L"SEASON 6     /     SERVIDOR HARD", {115, 144, 415, 166}, kTopLeft, kGoldText, -13, FW_BOLD, kAll},
    {L"Login do jogo", {51, 188, 421, 213}, kTopLeft, kGoldText, -16, FW_BOLD, kAll},
    {L"Resolu\u00e7\u00e3o", {51, 265, 421, 290}, kTopLeft, kGoldText, -16, FW_BOLD, kAll},
    {L"Pronto. Clique em JOGAR AGORA.", {51, 382, 421, 405}, kTopLeft, kWhiteText, -14, FW_NORMAL,
     kAll & ~kUpdating},
    {L"Verificando atualizacoes...", {51, 382, 421, 405}, kTopLeft, kWhiteText, -14, FW_NORMAL, kUpdating},
    {L"JOGAR AGORA", {51, 446, 421, 502}, kCentred, kPlayCaption, -19, FW_BOLD, kAll & ~kUpdating},
    {L"ATUALIZANDO...", {51, 446, 421, 502}, kCentred, kPlayCaption, -19, FW_BOLD, kUpdating},
    {L"Verificar arquivos", {51, 515, 220, 557}, kCentred, kButtonCaption, -15, FW_NORMAL, kAll},
    {L"Site", {230, 515, 308, 557}, kCentred, kButtonCaption, -15, FW_NORMAL, kAll},
    {L"Ranking", {318, 515, 421, 557}, kCentred, kButtonCaption, -15, FW_NORMAL, kAll},
    {L"Not\u00edcias de Quorvel", {498, 373, 918, 403}, kTopLeft, kGoldText, -21, FW_BOLD, kAll},
    {L"Carregando noticias...", {498, 421, 923, 445}, kTopLeft, kWhiteText, -15, FW_NORMAL,
     kIdle | kUpdating | kWithLogo},
    {L"Noticias temporariamente indisponiveis.", {498, 421, 923, 445}, kTopLeft, kWhiteText, -15, FW_NORMAL,
     kNewsUnavailable},
    {L"12/05", {498, 418, 553, 441}, kTopLeft, kGoldText, -14, FW_BOLD, kNewsLoaded},
    {L"Servidor aberto", {560, 418, 932, 442}, kTopLeft, kWhiteText, -15, FW_NORMAL, kNewsLoaded},
    {L"NOVO", {498, 450, 553, 473}, kTopLeft, kGoldText, -14, FW_BOLD, kNewsLoaded},
    {L"Evento de fim de semana", {560, 450, 932, 474}, kTopLeft, kWhiteText, -15, FW_NORMAL, kNewsLoaded},
    {L"EVENT", {498, 482, 553, 505}, kTopLeft, kGoldText, -14, FW_BOLD, kNewsLoaded},
    {L"Castelo & Guilda", {560, 482, 932, 506}, kTopLeft, kWhiteText, -15, FW_NORMAL, kNewsLoaded},
    {L"AVISO", {498, 514, 553, 537}, kTopLeft, kGoldText, -14, FW_BOLD, kNewsLoaded},
    {L"Manutencao na quinta-feira", {560, 514, 932, 538}, kTopLeft, kWhiteText, -15, FW_NORMAL, kNewsLoaded},
    {L"DICA", {498, 546, 553, 569}, kTopLeft, kGoldText, -14, FW_BOLD, kNewsLoaded},
    {L"Guia do iniciante", {560, 546, 932, 570}, kTopLeft, kWhiteText, -15, FW_NORMAL, kNewsLoaded},
    {L"\u00d7", {925, 14, 962, 51}, kCentred, kButtonCaption, -15, FW_NORMAL, kAll},
};

const char kSevenEntries[] =
    "12/05/2024|Servidor aberto|x\nNOVO|Evento de fim de semana|\nEVENTO|Castelo & Guilda|\n"
    "AVISO|Manutencao na quinta-feira|\nDICA|Guia do iniciante|\nEXTRA|Sexta noticia|\nMAIS|Setima|\n";

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The texts of one frame painted through WM_PAINT, as the spy saw them drawn off screen.
std::vector<DrawnText> PaintedFrame(HWND window) {
    DrawTextSpy spy;
    EXPECT_TRUE(spy.Installed());
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    std::vector<DrawnText> frame;
    for (const DrawnText& drawn : spy.Drawn()) {
        if (drawn.offScreen) frame.push_back(drawn);
    }
    return frame;
}

void ExpectTexts(const std::vector<DrawnText>& frame, PaintState state) {
    std::vector<const PaintedText*> expected;
    for (const PaintedText& text : kPaintedTexts) {
        if ((text.states & state) != 0) expected.push_back(&text);
    }
    ASSERT_EQ(frame.size(), expected.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const PaintedText& want = *expected[i];
        const DrawnText& got = frame[i];
        SCOPED_TRACE(WideToUtf8(want.text));
        EXPECT_EQ(got.text, want.text);
        EXPECT_TRUE(got.rect == want.rect) << got.rect.left << "," << got.rect.top << "," << got.rect.right << ","
                                           << got.rect.bottom;
        EXPECT_EQ(got.format, want.format);
        EXPECT_EQ(got.colour, want.colour);
        EXPECT_EQ(got.fontHeight, want.fontHeight);
        EXPECT_EQ(got.fontWeight, want.fontWeight);
        EXPECT_EQ(got.fontFace, L"Segoe UI");
        EXPECT_EQ(got.backgroundMode, TRANSPARENT);
    }
}

class PaintedTextsTest : public AppTest {};

TEST_F(PaintedTextsTest, IdleAndEachButtonHovered) {
    Start();
    ExpectTexts(PaintedFrame(Window()), kIdle);
    // Hovering changes colours, never a text.
    for (const FloatRect& button : {kPlayRect, kVerifyRect, kSiteRect, kRankingRect, kCloseRect}) {
        const POINT centre = Centre(button);
        Mouse(WM_MOUSEMOVE, centre.x, centre.y);
        ASSERT_NE(Probe().hotButton(), LauncherButton::None);
        ExpectTexts(PaintedFrame(Window()), kIdle);
    }
}

TEST_F(PaintedTextsTest, Updating) {
    HttpTestServer server;
    Gate gate;
    server.Serve("/update/manifest.txt", gate.Hold(HttpResponse::Ok("")));
    SetUpdateSite(server);
    Start();
    ClickButton(kVerifyRect);
    ASSERT_TRUE(Probe().updating());
    ExpectTexts(PaintedFrame(Window()), kUpdating);
    gate.Open();
}

TEST_F(PaintedTextsTest, NewsLoaded) {
    HttpTestServer server;
    server.Serve("/n.txt", HttpResponse::Ok(kSevenEntries));
    Set(L"News", L"Url", server.Url("/n.txt"));
    Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !Probe().newsThread().joinable(); }));
    ExpectTexts(PaintedFrame(Window()), kNewsLoaded);
}

TEST_F(PaintedTextsTest, NewsUnavailable) {
    Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !Probe().newsThread().joinable(); }));
    ExpectTexts(PaintedFrame(Window()), kNewsUnavailable);
}

TEST_F(PaintedTextsTest, WithLogo) {
    WriteFileBytes(dir / L"LauncherAssets\\logo.png", SolidBitmap(Rgb{10, 200, 30}));
    Start();
    ExpectTexts(PaintedFrame(Window()), kWithLogo);
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

// One item of the resolution list drawn into a bitmap of our own.
class ItemCanvas {
public:
    ItemCanvas() : canvas_(kWidth, kHeight) {}

    void Draw(HWND combo, int itemId, UINT state) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_COMBOBOX;
        item.CtlID = IDC_RESOLUTION;
        item.itemID = static_cast<UINT>(itemId);
        item.itemState = state;
        item.hwndItem = combo;
        item.hDC = canvas_.dc();
        item.rcItem = RECT{0, 0, kWidth, kHeight};
        DrawResolutionItem(item);
        GdiFlush();
    }
    Rgb At(int x, int y) const {
        const std::uint32_t pixel = canvas_.At(x, y);
        return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                   static_cast<int>(pixel & 0xFF)};
    }
    // Whether any pixel of columns [left, right) differs from `colour`.
    bool Marked(int left, int right, Rgb colour) const {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = left; x < right; ++x) {
                const Rgb c = At(x, y);
                if (c.r != colour.r || c.g != colour.g || c.b != colour.b) return true;
            }
        }
        return false;
    }

    static constexpr int kWidth = 180;
    static constexpr int kHeight = kResolutionItemHeight;

private:
    PixelCanvas canvas_;
};

TEST_F(AppTest, ResolutionList_ItemsHaveTheirColoursAndTheSixChoicesInOrder) {
    AppProbe launcher = Start();
    ASSERT_EQ(SendMessageW(launcher.resolutionCombo(), CB_GETCOUNT, 0, 0), 6);
    for (int i = 0; i < 6; ++i) {
        wchar_t text[64] = {};
        SendMessageW(launcher.resolutionCombo(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, kResolutionChoices[i]);
    }

    ItemCanvas canvas;
    const Rgb normal{0x13, 0x1E, 0x2C};
    const Rgb selected{0x43, 0x50, 0x5E};
    canvas.Draw(launcher.resolutionCombo(), 0, 0);
    EXPECT_TRUE(Near(canvas.At(175, 2), normal, 0));
    EXPECT_FALSE(canvas.Marked(0, 9, normal)) << "the text starts 9 pixels in";
    EXPECT_TRUE(canvas.Marked(9, 80, normal)) << "\"800 x 600\"";

    canvas.Draw(launcher.resolutionCombo(), 5, ODS_SELECTED);
    EXPECT_TRUE(Near(canvas.At(175, 2), selected, 0));

    // The closed field without an item draws the current selection; with none, the background only.
    SendMessageW(launcher.resolutionCombo(), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    canvas.Draw(launcher.resolutionCombo(), -1, 0);
    EXPECT_FALSE(canvas.Marked(0, ItemCanvas::kWidth, normal));
    SendMessageW(launcher.resolutionCombo(), CB_SETCURSEL, 3, 0);
    canvas.Draw(launcher.resolutionCombo(), -1, 0);
    EXPECT_TRUE(canvas.Marked(9, 100, normal));

    canvas.Draw(launcher.resolutionCombo(), 0, ODS_FOCUS);
    // A dotted rectangle 2 pixels inside the item: some of row 2 is drawn, row 0 and row 1 are not.
    const auto rowMarked = [&](int y) {
        for (int x = 150; x < 170; ++x) {
            if (!Near(canvas.At(x, y), normal, 0)) return true;
        }
        return false;
    };
    EXPECT_TRUE(rowMarked(2));
    EXPECT_FALSE(rowMarked(0));
    EXPECT_FALSE(rowMarked(1));
}

TEST_F(AppTest, ControlColours_DarkBackgroundsAndLightTexts) {
    AppProbe launcher = Start();
    const UniqueMemoryDc context(CreateCompatibleDC(nullptr));
    const HDC dc = context.get();
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(Window(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(launcher.loginEdit())));
    EXPECT_EQ(GetTextColor(dc), RGB(244, 232, 218));
    EXPECT_EQ(GetBkColor(dc), RGB(19, 30, 44));
    LOGBRUSH described{};
    ASSERT_EQ(GetObjectW(brush, sizeof(described), &described), static_cast<int>(sizeof(described)));
    EXPECT_EQ(described.lbColor, RGB(19, 30, 44));

    const auto same = reinterpret_cast<HBRUSH>(SendMessageW(Window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(launcher.windowedCheck())));
    EXPECT_EQ(same, brush) << "one brush, made once";
    EXPECT_EQ(GetTextColor(dc), RGB(235, 220, 202));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);

    MEASUREITEMSTRUCT measure{};
    measure.CtlType = ODT_COMBOBOX;
    measure.CtlID = IDC_RESOLUTION;
    EXPECT_EQ(SendMessageW(Window(), WM_MEASUREITEM, IDC_RESOLUTION, reinterpret_cast<LPARAM>(&measure)), TRUE);
    EXPECT_EQ(measure.itemHeight, 26u);
}

}  // namespace
}  // namespace quorvel::test
