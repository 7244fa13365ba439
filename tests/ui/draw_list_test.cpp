#include "ui/draw_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_capture.h"

namespace quorvel::test {
namespace {

constexpr Rgb kPaper{0, 0, 0};
constexpr unsigned long kWhite = 0xFFFFFFFF;
constexpr RECT kWholeFrame{0, 0, ImageCompositor::kFrameWidth, ImageCompositor::kFrameHeight};

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

TEST(TextEntryRules, BoxEdgesAreFloatSumsTruncatedTowardZero) {
    struct Case {
        Gdiplus::RectF box;
        RECT expected;
    };
    const std::vector<Case> cases = {
        {{51.0f, 188.0f, 370.0f, 25.0f}, {51, 188, 421, 213}},
        {{57.9f, 10.2f, 0.5f, 3.9f}, {57, 10, 58, 14}},
        // The sum is truncated, not the parts: 10.6 + 20.6 = 31.2 -> 31 (parts alone would give 30).
        {{10.6f, 5.5f, 20.6f, 0.6f}, {10, 5, 31, 6}},
        // 0.1f + 0.9f is exactly 1.0f in single precision.
        {{0.1f, 0.1f, 0.9f, 0.9f}, {0, 0, 1, 1}},
        {{-0.5f, -2.7f, 1.0f, 1.0f}, {0, -2, 0, -1}},
    };
    for (const Case& c : cases) {
        const RECT rect = TextEntryRect(c.box);
        EXPECT_EQ(rect.left, c.expected.left) << c.box.X;
        EXPECT_EQ(rect.top, c.expected.top) << c.box.Y;
        EXPECT_EQ(rect.right, c.expected.right) << c.box.X << " + " << c.box.Width;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.box.Y << " + " << c.box.Height;
    }
}

TEST(TextEntryRules, FontHeightIsMinusTheTruncatedSize) {
    EXPECT_EQ(TextEntryFontHeight(14.7f), -14);
    EXPECT_EQ(TextEntryFontHeight(46.0f), -46);
    EXPECT_EQ(TextEntryFontHeight(15.99f), -15);
}

TEST(TextEntryRules, ArgbBecomesGdiColourWithRedAndBlueSwappedAndAlphaDropped) {
    EXPECT_EQ(ArgbToColorref(0xFFF4CB8C), 0x008CCBF4u);
    EXPECT_EQ(ArgbToColorref(0x00F4CB8C), 0x008CCBF4u);
    EXPECT_EQ(ArgbToColorref(0xFFEEF3FA), 0x00FAF3EEu);
    EXPECT_EQ(ArgbToColorref(0x80281908), 0x00081928u);
}

// Text entries run on a plain 32-bit memory context, as Present runs them on the frame.
class TextEntryDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame.Valid());
        frame.Fill(kPaper);
        SetBkMode(frame.dc(), TRANSPARENT);
    }
    void Run(const DrawList& list) {
        list.Run(frame.dc());
        GdiFlush();
    }
    RECT Ink() const { return frame.InkBounds(kWholeFrame, kPaper); }
    // Draws one entry on fresh paper and returns where its ink landed.
    RECT InkOf(const std::wstring& text, Gdiplus::RectF box, float size, bool centred, bool bold = true) {
        frame.Fill(kPaper);
        DrawList list;
        label(list, text, box, size, bold, kWhite, centred);
        Run(list);
        return Ink();
    }

    FrameCapture frame;
};

TEST_F(TextEntryDrawing, LabelOnlyRecordsAndTheEntryOwnsItsText) {
    DrawList list;
    {
        std::wstring text = L"Quorvel";
        label(list, text, Gdiplus::RectF(100, 100, 300, 60), 40.0f, true, kWhite, false);
        text.assign(L"xxxxxxx");
    }
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(Width(Ink()), 0) << "label drew at once";

    Run(list);
    const RECT ink = Ink();
    EXPECT_GT(Width(ink), 60);
    EXPECT_EQ(list.Size(), 1u) << "running keeps the list; its owner empties it";
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

TEST_F(TextEntryDrawing, EntriesRunInTheOrderAdded) {
    const Gdiplus::RectF box(100, 100, 300, 100);
    const Rgb red{255, 0, 0};
    const Rgb blue{0, 0, 255};
    for (const bool redFirst : {true, false}) {
        frame.Fill(kPaper);
        DrawList list;
        label(list, L"MWM", box, 70.0f, true, redFirst ? 0xFFFF0000 : 0xFF0000FF, true);
        label(list, L"MWM", box, 70.0f, true, redFirst ? 0xFF0000FF : 0xFFFF0000, true);
        Run(list);
        const Rgb last = redFirst ? blue : red;
        const Rgb first = redFirst ? red : blue;
        EXPECT_GT(frame.Count(kWholeFrame, last), 200) << "red first: " << redFirst;
        EXPECT_EQ(frame.Count(kWholeFrame, first), 0) << "red first: " << redFirst;
    }
}

TEST_F(TextEntryDrawing, ColourIsDrawnAsRedGreenBlueWhateverItsAlpha) {
    const Rgb gold{0xF4, 0xCB, 0x8C};
    const Rgb swapped{0x8C, 0xCB, 0xF4};
    for (const unsigned long colour : {0xFFF4CB8Cul, 0x00F4CB8Cul, 0x40F4CB8Cul}) {
        frame.Fill(kPaper);
        DrawList list;
        label(list, L"Quorvel", Gdiplus::RectF(100, 100, 400, 100), 60.0f, true, colour, false);
        Run(list);
        EXPECT_GT(frame.Count(kWholeFrame, gold), 200) << std::hex << colour;
        EXPECT_EQ(frame.Count(kWholeFrame, swapped, 10), 0) << std::hex << colour;
    }
}

TEST_F(TextEntryDrawing, BoxBecomesTheGdiRectangleTheTextIsClippedTo) {
    // A glyph far taller than the box, centred: its ink fills the rows 188..212 and stops there.
    const RECT ink = InkOf(L"W", Gdiplus::RectF(51.0f, 188.0f, 370.0f, 25.0f), 200.0f, true);
    EXPECT_EQ(ink.top, 188);
    EXPECT_EQ(ink.bottom, 213);
    // Centred between the edges 51 and 421.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 236.0, 2.0);
    EXPECT_GE(ink.left, 51);
    EXPECT_LE(ink.right, 421);
}

TEST_F(TextEntryDrawing, FontSizeIsTruncatedToWholePixels) {
    auto render = [this](float size) {
        frame.Fill(kPaper);
        DrawList list;
        label(list, L"Login do jogo Hgjy", Gdiplus::RectF(40, 40, 600, 60), size, false, kWhite, false);
        Run(list);
        std::vector<Rgb> pixels;
        for (int y = 40; y < 100; ++y) {
            for (int x = 40; x < 640; ++x) pixels.push_back(frame.Pixel(x, y));
        }
        return pixels;
    };
    const std::vector<Rgb> at14 = render(14.0f);
    EXPECT_TRUE(render(14.7f) == at14) << "14.7 must draw exactly as 14";
    EXPECT_FALSE(render(15.0f) == at14) << "15 must draw larger than 14";
}

TEST_F(TextEntryDrawing, AmpersandIsDrawnAsItself) {
    const Gdiplus::RectF box(100, 100, 400, 80);
    const RECT one = InkOf(L"&", box, 40.0f, true);
    const RECT two = InkOf(L"&&", box, 40.0f, true);
    ASSERT_GT(Width(one), 5) << "a lone ampersand must show";
    // As a prefix "&&" would collapse into one ampersand.
    EXPECT_GT(Width(two), Width(one) * 17 / 10);
    // As a prefix "&A" would show an underlined A.
    const RECT letter = InkOf(L"A", box, 40.0f, false);
    const RECT withAmpersand = InkOf(L"&A", box, 40.0f, false);
    EXPECT_GE(Width(withAmpersand), Width(letter) + Width(one) * 8 / 10);
    EXPECT_EQ(withAmpersand.bottom, letter.bottom) << "nothing underlined";
}

TEST_F(TextEntryDrawing, NotCentredTextSitsTopLeftWhateverTheBoxHeight) {
    const RECT low = InkOf(L"Pronto", Gdiplus::RectF(60, 50, 400, 30), 20.0f, false, false);
    const RECT tall = InkOf(L"Pronto", Gdiplus::RectF(60, 50, 400, 400), 20.0f, false, false);
    EXPECT_EQ(low.left, tall.left);
    EXPECT_EQ(low.top, tall.top);
    EXPECT_EQ(low.bottom, tall.bottom);
    EXPECT_GE(tall.left, 60);
    EXPECT_LT(tall.left, 64);
    EXPECT_GE(tall.top, 50);
    EXPECT_LT(tall.top, 60);
}

TEST_F(TextEntryDrawing, CentredTextSitsInTheMiddleOfItsBox) {
    const RECT ink = InkOf(L"JOGAR AGORA", Gdiplus::RectF(51, 446, 370, 56), 19.0f, true);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 236.0, 2.0);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 474.0, 4.0);
}

TEST_F(TextEntryDrawing, LineBreakStaysOnOneLine) {
    const Gdiplus::RectF box(60, 60, 800, 200);
    const RECT joined = InkOf(L"UmDois", box, 30.0f, false);
    const RECT broken = InkOf(L"Um\nDois", box, 30.0f, false);
    EXPECT_EQ(broken.top, joined.top);
    // The break may show as a mark of its own, but "Dois" does not move a line (about 36 pixels) down.
    EXPECT_LT(broken.bottom, joined.bottom + 15);
    EXPECT_GE(Width(broken), Width(joined));
}

TEST_F(TextEntryDrawing, TooWideTextIsCutAndEndsWithAnEllipsis) {
    const Gdiplus::RectF box(60, 60, 200, 60);
    const RECT ink = InkOf(std::wstring(40, L'W'), box, 30.0f, false);
    ASSERT_GT(Width(ink), 100);
    EXPECT_LE(ink.right, 260);
    // The last few ink columns are the dots: low marks on the base line, not a tall letter.
    const RECT tail = frame.InkBounds(RECT{ink.right - 4, ink.top, ink.right, ink.bottom}, kPaper);
    EXPECT_LT(Height(tail), Height(ink) / 3);
}

}  // namespace
}  // namespace quorvel::test
