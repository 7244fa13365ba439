#include "app/resolution_text.h"

#include <cstdio>

namespace quorvel {

std::wstring ResolutionText(int width, int height) {
    return std::to_wstring(width) + L" x " + std::to_wstring(height);
}

bool ParseResolutionText(const wchar_t* text, int& width, int& height) {
    int parsedWidth = 1024;
    int parsedHeight = 768;
    if (swscanf(text, L"%d x %d", &parsedWidth, &parsedHeight) != 2) return false;
    width = parsedWidth;
    height = parsedHeight;
    return true;
}

}  // namespace quorvel
