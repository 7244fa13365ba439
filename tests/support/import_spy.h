// Observes calls this test exe makes into a system DLL by swapping entries of its own import table.
// The replacement records the call and goes on to the real function, so the platform still does the
// work; only the test learns what was asked of it and in which order.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/import_patch.h"

namespace quorvel::test {

// Follows the GDI+ objects the compositor makes and releases, and the start and end of GDI+.
// One at a time; the counts are for the calls made while it exists.
class GdiplusSpy {
public:
    GdiplusSpy();
    ~GdiplusSpy();
    GdiplusSpy(const GdiplusSpy&) = delete;
    GdiplusSpy& operator=(const GdiplusSpy&) = delete;

    bool Installed() const;
    std::size_t LiveObjects() const;
    std::size_t ObjectsMade() const;
    int Startups() const;
    int Shutdowns() const;
    // Objects still alive when GDI+ was first shut down.
    std::size_t LiveAtShutdown() const;
    // GDI+ objects made or released after GDI+ had been shut down.
    int CallsAfterShutdown() const;

private:
    std::vector<std::unique_ptr<ImportPatch>> patches_;
};

// One DrawTextW call as the device context stood when it was made.
struct DrawnText {
    std::wstring text;
    RECT rect{};
    UINT format = 0;
    COLORREF colour = 0;
    int backgroundMode = 0;
    // The selected font as it was asked for: GDI substitutes faces it lacks, the request stays.
    int fontHeight = 0;
    int fontWeight = 0;
    std::wstring fontFace;
    // Drawn into a memory context (a composed frame) rather than onto a window.
    bool offScreen = false;
};

// Records every DrawTextW call this exe makes while it exists, then lets the call through.
// One at a time.
class DrawTextSpy {
public:
    DrawTextSpy();
    ~DrawTextSpy();
    DrawTextSpy(const DrawTextSpy&) = delete;
    DrawTextSpy& operator=(const DrawTextSpy&) = delete;

    bool Installed() const { return patch_.Installed(); }
    const std::vector<DrawnText>& Drawn() const { return drawn_; }
    void Clear() { drawn_.clear(); }

private:
    static int WINAPI Spy(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);

    ImportPatch patch_;
    std::vector<DrawnText> drawn_;
};

}  // namespace quorvel::test
