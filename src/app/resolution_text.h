// The text form of a screen size in the resolution list: "1024 x 768".
#pragma once

#include <string>

namespace quorvel {

std::wstring ResolutionText(int width, int height);

// True only when both numbers were read with "%d x %d"; the outputs are untouched otherwise.
bool ParseResolutionText(const wchar_t* text, int& width, int& height);

}  // namespace quorvel
