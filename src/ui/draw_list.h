// Texts of one frame, recorded while the frame is composed and drawn with plain GDI on the finished
// frame just before it reaches the window, so ClearType text always lies above every shape.
#pragma once

#include "ui/gdiplus_api.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/handles.h"

namespace quorvel {

// The GDI fonts of a frame's texts, made on first use and kept for every later frame: realising a
// font is the dearest part of drawing a short text.
class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // "Segoe UI" of that character height (a negative GDI height), bold or regular; null when the
    // font cannot be made.
    HFONT Get(int height, bool bold);

private:
    struct Entry {
        int height;
        bool bold;
        UniqueFont font;
    };
    std::vector<Entry> fonts_;
};

// Ordered drawing operations on one device context; each owns everything it captured.
class DrawList {
public:
    using Operation = std::function<void(HDC)>;

    void Add(Operation operation);
    // Runs every operation in the order added; the list is left as it was.
    void Run(HDC dc) const;
    void Clear();

    bool Empty() const { return operations_.empty(); }
    std::size_t Size() const { return operations_.size(); }

    // Shared by the text entries of this list, so their fonts outlive the frame.
    const std::shared_ptr<FontCache>& Fonts() const { return fonts_; }

private:
    std::vector<Operation> operations_;
    std::shared_ptr<FontCache> fonts_ = std::make_shared<FontCache>();
};

// Appends one text entry; draws nothing itself. `colour` is ARGB 0xAARRGGBB, its alpha ignored.
// Centred texts sit in the middle of the box, the others at its top-left corner; every text stays
// on one line, shows "&" as itself and ends with an ellipsis when wider than its box.
void label(DrawList& list, std::wstring text, Gdiplus::RectF box, float fontSize, bool bold, unsigned long colour,
           bool centred);

// The rules a text entry applies when it runs, for whoever needs the same numbers.
// Edges are summed in floating point and then truncated toward zero: x 51.0 + width 370.0 -> 421.
RECT TextEntryRect(const Gdiplus::RectF& box);
// A negative height asks GDI for that character height: 14.7 -> -14.
int TextEntryFontHeight(float fontSize);

// Whether `text` shows whole in a one-line label `width` pixels wide, in the font a label of
// `fontSize` draws it with (measured as DrawTextW lays it out); false when it cannot be measured.
bool TextFitsLabel(const std::wstring& text, float width, float fontSize, bool bold);
// 0xAARRGGBB -> 0x00BBGGRR.
COLORREF ArgbToColorref(unsigned long argb);

}  // namespace quorvel
