#include "windows_full_path.h"

namespace quorvel::tool {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// The device named by the path's last element, as written: its text up to the first '.' or ':',
// trailing spaces dropped ("C:\x\nul.txt" and "C:\x\NUL :a" are NUL; " nul" and ":nul" are not).
std::wstring_view DosDeviceName(std::wstring_view path) {
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    std::size_t end = start;
    while (end < path.size() && path[end] != L'.' && path[end] != L':') ++end;
    while (end > start && path[end - 1] == L' ') --end;
    const std::wstring_view name = path.substr(start, end - start);
    for (const wchar_t* device : {L"AUX", L"CON", L"NUL", L"PRN", L"CONIN$", L"CONOUT$"}) {
        if (EqualsAsciiNoCase(name, device)) return name;
    }
    if (name.size() == 4) {
        if ((EqualsAsciiNoCase(name.substr(0, 3), L"COM") || EqualsAsciiNoCase(name.substr(0, 3), L"LPT")) &&
            name[3] > L'0' && name[3] <= L'9') {
            return name;
        }
    }
    return {};
}

void CollapsePath(std::wstring& path, std::size_t mark) {
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    std::wstring collapsed = path.substr(0, mark);
    for (std::size_t i = mark; i < path.size(); ++i) {
        if (path[i] != L'\\' || collapsed.empty() || collapsed.back() != L'\\') collapsed.push_back(path[i]);
    }
    path = std::move(collapsed);

    std::size_t p = mark;
    while (p < path.size()) {
        if (path[p] == L'.') {
            const wchar_t next = p + 1 < path.size() ? path[p + 1] : L'\0';
            if (next == L'\\') {  // ".\"
                path.erase(p, 2);
                continue;
            }
            if (next == L'\0') {  // a final "."
                if (p > mark) --p;
                path.resize(p);
                continue;
            }
            if (next == L'.') {
                const wchar_t after = p + 2 < path.size() ? path[p + 2] : L'\0';
                if (after == L'\\' || after == L'\0') {  // "..\" or a final ".."
                    std::size_t back = p;
                    if (back > mark) {
                        --back;
                        while (back > mark && path[back - 1] != L'\\') --back;
                        if (after == L'\0' && back > mark) --back;
                    }
                    if (after == L'\\') {
                        path.erase(back, p + 3 - back);
                    } else {
                        path.resize(back);
                    }
                    p = back;
                    continue;
                }
            }
        }
        while (p < path.size() && path[p] != L'\\') ++p;
        if (p < path.size()) {
            // A folder name loses one trailing dot.
            if (p > mark && path[p - 1] == L'.') {
                path.erase(p - 1, 1);
            } else {
                ++p;
            }
        }
    }
    while (p > mark && (path[p - 1] == L' ' || path[p - 1] == L'.')) --p;
    path.resize(p);
}

}  // namespace

std::wstring WindowsFullPathName(std::wstring_view path) {
    const bool driveAbsolute = path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]) && !IsSeparator(path[0]);
    if (!driveAbsolute) return {};
    if (const std::wstring_view device = DosDeviceName(path); !device.empty()) {
        return L"\\\\.\\" + std::wstring(device);
    }
    std::wstring full(path.substr(0, 2));
    full += L'\\';
    full += path.substr(3);
    CollapsePath(full, 3);
    return full;
}

}  // namespace quorvel::tool
