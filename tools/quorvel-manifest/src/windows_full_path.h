// What GetFullPathNameW makes of an absolute drive path ("C:\..." with '\' or '/'), as plain text
// work, for the tool's builds that have no Windows underneath: separators unified and collapsed,
// "." and ".." resolved, a dot dropped from the end of a folder name, trailing dots and spaces
// dropped from the end, a DOS device name (CON, NUL, COM1, CONIN$, ...) in the last element turned into "\\.\NAME". Any other
// kind of path gives the empty text (a failure). A test checks it against the real call.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tool {

std::wstring WindowsFullPathName(std::wstring_view path);

}  // namespace quorvel::tool
