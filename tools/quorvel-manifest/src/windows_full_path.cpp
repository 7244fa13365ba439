#include "windows_full_path.h"

#include "util/strings.h"

namespace quorvel::tool {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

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
        if (EqualsIgnoringAsciiCase(name, device)) return name;
    }
    if (name.size() == 4) {
        if ((EqualsIgnoringAsciiCase(name.substr(0, 3), L"COM") || EqualsIgnoringAsciiCase(name.substr(0, 3), L"LPT")) &&
            name[3] > L'0' && name[3] <= L'9') {
            return name;
        }
    }
    return {};
}

// One pass from `path` into a new text, so no step moves the rest of the path: a line of many
// "./" costs no more than its length. `mark` is where the root ends; nothing before it changes.
void CollapsePath(std::wstring& path, std::size_t mark) {
    std::wstring in;
    in.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        if (i < mark || c != L'\\' || in.empty() || in.back() != L'\\') in.push_back(c);
    }

    std::wstring out = in.substr(0, mark);
    auto dropLastElement = [&out, mark] {  // back to just after the separator before it
        if (out.size() > mark) {
            out.pop_back();
            while (out.size() > mark && out.back() != L'\\') out.pop_back();
        }
    };
    std::size_t q = mark;
    while (q < in.size()) {
        if (in[q] == L'.') {
            const wchar_t next = q + 1 < in.size() ? in[q + 1] : L'\0';
            if (next == L'\\') {  // ".\"
                q += 2;
                continue;
            }
            if (next == L'\0') {  // a final "."
                if (out.size() > mark) out.pop_back();
                break;
            }
            if (next == L'.') {
                const wchar_t after = q + 2 < in.size() ? in[q + 2] : L'\0';
                if (after == L'\\') {  // "..\"
                    dropLastElement();
                    q += 3;
                    continue;
                }
                if (after == L'\0') {  // a final ".."
                    dropLastElement();
                    if (out.size() > mark) out.pop_back();
                    break;
                }
            }
        }
        while (q < in.size() && in[q] != L'\\') out.push_back(in[q++]);
        if (q < in.size()) {
            // A folder name loses one trailing dot.
            if (out.size() > mark && out.back() == L'.') out.pop_back();
            out.push_back(L'\\');
            ++q;
        }
    }
    while (out.size() > mark && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
    path = std::move(out);
}

}  // namespace

std::wstring WindowsFullPathName(std::wstring_view path) {
    // The system reads a zero-terminated name: whatever follows a U+0000 is not seen.
    path = path.substr(0, path.find(L'\0'));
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
