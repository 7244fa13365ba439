/*
 * Turns manifest text into entries line by line and stops at the first bad one. Each path passes
 * two tests before its size and digest are read: one on the text as written, then one on the full
 * path that the passed-in function makes of it. Callers must check the result, since entries read
 * before a bad line stay in the vector after a failure.
 */
#include "update/manifest.h"

#include <optional>

#include "util/text.h"

namespace quorvel {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The standard text-to-unsigned-64-bit reading in base 10: leading white space, one optional sign
// ('-' negates modulo 2^64), digits up to the first non-digit; the rest of the field is ignored.
std::optional<std::uint64_t> ParseSize(std::string_view field) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < field.size() && isSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(field[i] - '0');
        // Tested before multiplying, as the unsigned product would wrap unnoticed. After
        // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the
        // limit to 1844674407370955160 and sets the flag.
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        value = value * 10 + digit;
    }
    // At least one digit is required, so an empty field is refused and not read as 0; 12abc gives
    // 12.
    if (i == firstDigit || overflow) return std::nullopt;
    return negative ? std::uint64_t{0} - value : value;
}

std::optional<std::string> ParseDigest(std::string_view field) {
    // Nothing is trimmed, so a trailing blank or a third '|' makes the field too long and the line
    // is refused.
    if (field.size() != 64) return std::nullopt;
    std::string digest(field);
    for (char& c : digest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return digest;
}

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool IsSafeRelativePath(std::wstring_view path) {
    if (path.empty()) return false;
    if (IsSeparator(path[0])) return false;
    if (path.size() >= 2 && path[1] == L':') return false;
    std::size_t start = 0;
    // The bound includes path.size() so that an empty last element is visited too; start then
    // passes it and the loop ends. Elements are compared whole: a/.. is refused, a..b passes.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (path.substr(start, end - start) == L"..") return false;
        start = end + 1;
    }
    return true;
}

bool IsInsideDirectory(std::wstring_view directory, std::wstring_view relativePath,
                       FullPathNameFunction fullPathName) {
    if (relativePath.empty() || IsSeparator(relativePath[0]) || (relativePath.size() >= 2 && relativePath[1] == L':')) {
        return false;
    }
    const std::wstring base = directory.empty() ? std::wstring(L".") : std::wstring(directory);

    std::wstring prefix = fullPathName(base);
    if (prefix.empty()) return false;
    // The closing separator keeps siblings out: without it C:\Game would also be a prefix of
    // C:\Game2\a.dat.
    if (!IsSeparator(prefix.back())) prefix += L'\\';
    // Joined as std::filesystem joins on Windows: no separator after one, nor after a bare drive.
    std::wstring joined = base;
    if (!IsSeparator(joined.back()) && !(joined.size() == 2 && joined[1] == L':')) joined += L'\\';
    joined += relativePath;
    const std::wstring full = fullPathName(joined);
    if (full.size() <= prefix.size()) return false;
    if (!EqualsIgnoringAsciiCase(std::wstring_view(full).substr(0, prefix.size()), prefix)) return false;
    // Normalisation may leave "." or ".." behind (an element "..." folds to ".." here); such a
    // name would be resolved again by the file system, so it never counts as inside.
    std::wstring_view rest = std::wstring_view(full).substr(prefix.size());
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::wstring_view element = rest.substr(0, end);
        if (element == L"." || element == L"..") return false;
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return true;
}

bool ParseManifest(std::string_view manifest, std::wstring_view clientDirectory, FullPathNameFunction fullPathName,
                   std::vector<ManifestEntry>& entries, std::wstring& error) {
    entries.clear();
    std::string_view text = manifest;
    // Left in place, the mark would become part of the first path or hide a leading '#'.
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::uint64_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank and comment lines count too, so the number in an error is the line's place in the
        // file.
        ++lineNumber;

        if (line.empty()) continue;
        // Dropped before the second empty test, so a CR alone counts as a blank line; kept, it
        // would make the digest field 65 characters long.
        if (line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        const std::size_t firstBar = line.find('|');
        // In data/a.pak|1024|... the bars are at 10 and 15, so the size field starts at 11 and is
        // 15 - 10 - 1 = 4 long.
        const std::size_t secondBar = firstBar == std::string_view::npos ? firstBar : line.find('|', firstBar + 1);
        if (secondBar == std::string_view::npos) {
            error = L"Manifesto invalido na linha " + std::to_wstring(lineNumber);
            return false;
        }

        ManifestEntry entry;
        entry.path = Utf8ToWide(line.substr(0, firstBar));
        // Neither test replaces the other: a/../b normalises to a place inside the folder, yet the
        // first refuses it for the ".." as written.
        if (!IsSafeRelativePath(entry.path) || !IsInsideDirectory(clientDirectory, entry.path, fullPathName)) {
            error = L"Caminho inseguro no manifesto: " + entry.path;
            return false;
        }
        const auto size = ParseSize(line.substr(firstBar + 1, secondBar - firstBar - 1));
        if (!size) {
            error = L"Tamanho invalido no manifesto, linha " + std::to_wstring(lineNumber);
            return false;
        }
        auto digest = ParseDigest(line.substr(secondBar + 1));
        if (!digest) {
            error = L"SHA-256 invalido no manifesto, linha " + std::to_wstring(lineNumber);
            return false;
        }
        entry.size = *size;
        entry.sha256 = std::move(*digest);
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace quorvel
