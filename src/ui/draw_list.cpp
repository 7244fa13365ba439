#include "ui/draw_list.h"

#include <utility>

#include "util/handles.h"

namespace quorvel {

namespace {

// The x87 unit keeps sums in extended precision; the store rounds to a 32-bit float first, so
// 0.1 + 0.9 is 1.0 as the box's own arithmetic would give, not 0.99999998 truncated to 0.
float FloatSum(float a, float b) {
    volatile float sum = a + b;
    return sum;
}

constexpr UINT kCentredFlags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
constexpr UINT kTopLeftFlags = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
static_assert(kCentredFlags == 0x8825 && kTopLeftFlags == 0x8820);

struct TextEntry {
    Gdiplus::RectF box;
    float fontSize;
    bool bold;
    unsigned long colour;
    std::wstring text;
    bool centred;
    std::shared_ptr<FontCache> fonts;

    void operator()(HDC dc) const {
        RECT rect = TextEntryRect(box);
        const HFONT font = fonts ? fonts->Get(TextEntryFontHeight(fontSize), bold) : nullptr;
        // Without a font of its own the text still shows, in the context's current font.
        const ScopedSelection selection(dc, font);
        SetTextColor(dc, ArgbToColorref(colour));
        DrawTextW(dc, text.c_str(), -1, &rect, centred ? kCentredFlags : kTopLeftFlags);
    }
};

}  // namespace

HFONT FontCache::Get(int height, bool bold) {
    for (const Entry& entry : fonts_) {
        if (entry.height == height && entry.bold == bold) return entry.font.get();
    }
    const HFONT font = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
    // A font that could not be made is asked for again next time rather than remembered as missing.
    if (font != nullptr) fonts_.push_back(Entry{height, bold, UniqueFont(font)});
    return font;
}

void DrawList::Add(Operation operation) { operations_.push_back(std::move(operation)); }

void DrawList::Run(HDC dc) const {
    for (const Operation& operation : operations_) operation(dc);
}

void DrawList::Clear() { operations_.clear(); }

void label(DrawList& list, std::wstring text, Gdiplus::RectF box, float fontSize, bool bold, unsigned long colour,
           bool centred) {
    list.Add(TextEntry{box, fontSize, bold, colour, std::move(text), centred, list.Fonts()});
}

RECT TextEntryRect(const Gdiplus::RectF& box) {
    return RECT{static_cast<LONG>(box.X), static_cast<LONG>(box.Y), static_cast<LONG>(FloatSum(box.X, box.Width)),
                static_cast<LONG>(FloatSum(box.Y, box.Height))};
}

int TextEntryFontHeight(float fontSize) { return -static_cast<int>(fontSize); }

bool TextFitsLabel(const std::wstring& text, float width, float fontSize, bool bold) {
    const UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    FontCache fonts;
    const HFONT font = fonts.Get(TextEntryFontHeight(fontSize), bold);
    if (font == nullptr) return false;
    const ScopedSelection selection(dc.get(), font);
    RECT measured{0, 0, 0, 0};
    if (DrawTextW(dc.get(), text.c_str(), -1, &measured, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT) == 0) return false;
    const RECT box = TextEntryRect(Gdiplus::RectF(0, 0, width, fontSize));
    return measured.right - measured.left <= box.right - box.left;
}

COLORREF ArgbToColorref(unsigned long argb) {
    const BYTE red = static_cast<BYTE>((argb >> 16) & 0xFF);
    const BYTE green = static_cast<BYTE>((argb >> 8) & 0xFF);
    const BYTE blue = static_cast<BYTE>(argb & 0xFF);
    return RGB(red, green, blue);
}

}  // namespace quorvel
