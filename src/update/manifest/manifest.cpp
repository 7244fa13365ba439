#include "update/manifest/manifest.h"

#include <algorithm>
#include <vector>

#include "util/strings.h"

namespace quorvel {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// No Windows path is longer: the system's full-path call refuses such a name.
constexpr std::size_t kLongestWindowsPath = 32767;

// Where wchar_t holds whole code points (the tool's Linux build), one above U+FFFF is two units
// on Windows.
template <typename Char>
std::size_t Utf16Length(std::basic_string_view<Char> text) {
    std::size_t length = text.size();
    if constexpr (sizeof(Char) > 2) {
        for (const Char c : text) {
            if (static_cast<std::uint32_t>(c) > 0xFFFF) ++length;
        }
    }
    return length;
}

// COM and LPT with a superscript 1, 2 or 3 are devices on Windows like COM1, read as Windows reads
// a device name: up to the first '.', trailing blanks dropped, letters in any case.
bool IsSuperscriptDevice(std::wstring_view element) {
    std::wstring_view name = element.substr(0, element.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    if (name.size() != 4) return false;
    const wchar_t digit = name[3];
    if (digit != L'\u00B9' && digit != L'\u00B2' && digit != L'\u00B3') return false;
    return EqualsIgnoringAsciiCase(name.substr(0, 3), L"COM") || EqualsIgnoringAsciiCase(name.substr(0, 3), L"LPT");
}

// Where the file name starts in `full` when it names a file strictly inside the folder `prefix`
// (which ends with a separator); npos when it does not. Normalisation may leave "." or ".."
// behind (an element "..." folds to ".." here); such a name would be resolved again by the file
// system, so it never counts as inside.
std::size_t FileNameStart(std::wstring_view prefix, std::wstring_view full) {
    if (full.size() <= prefix.size() || IsSeparator(full.back())) return std::wstring_view::npos;
    if (!EqualsIgnoringAsciiCase(full.substr(0, prefix.size()), prefix)) return std::wstring_view::npos;
    std::size_t start = prefix.size();
    while (true) {
        std::size_t end = start;
        while (end < full.size() && !IsSeparator(full[end])) ++end;
        const std::wstring_view element = full.substr(start, end - start);
        if (element.empty() || element == L"." || element == L"..") return std::wstring_view::npos;
        if (end == full.size()) return start;
        start = end + 1;
    }
}

// The folder as the rules read it: the working directory when empty.
std::wstring BaseDirectory(std::wstring_view directory) {
    return directory.empty() ? std::wstring(L".") : std::wstring(directory);
}

// Joined as std::filesystem joins on Windows: no separator after one, nor after a bare drive.
std::wstring Join(const std::wstring& base, std::wstring_view relativePath) {
    std::wstring joined = base;
    if (!IsSeparator(joined.back()) && !(joined.size() == 2 && joined[1] == L':')) joined += L'\\';
    joined += relativePath;
    return joined;
}

// The suffix of kReservedFileSuffixes that `key` (a SameFileKey) ends in, both upper-cased as the
// file system compares names; nullptr when none.
const wchar_t* ReservedSuffixOf(std::wstring_view key, UpperCaseFunction upperCase) {
    for (const wchar_t* suffix : kReservedFileSuffixes) {
        const std::wstring folded = upperCase(suffix);
        if (key.size() > folded.size() && key.substr(key.size() - folded.size()) == folded) return suffix;
    }
    return nullptr;
}

}  // namespace

ManifestEntries::ManifestEntries(std::initializer_list<ManifestEntry> entries) {
    Reserve(entries.size());
    for (const ManifestEntry& entry : entries) Add(entry);
}

ManifestEntries::ManifestEntries(const ManifestEntries& other) {
    Reserve(other.size());
    for (const ManifestEntry& entry : other) Add(entry);
}

ManifestEntries& ManifestEntries::operator=(const ManifestEntries& other) {
    if (this != &other) {
        ManifestEntries copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void ManifestEntries::Add(const ManifestEntry& entry) {
    entries_.push_back({paths_.Add(entry.path), entry.size, entry.sha256});
}

void ManifestEntries::Reserve(std::size_t count) { entries_.reserve(count); }

void ManifestEntries::Clear() noexcept {
    entries_.clear();
    paths_.Clear();
}

std::wstring SameFileKey(std::wstring_view directory, std::wstring_view relativePath, const WindowsNameRules& rules) {
    const std::wstring full = rules.fullPathName(Join(BaseDirectory(directory), relativePath));
    return full.empty() ? full : rules.upperCase(full);
}

bool IsSafeRelativePath(std::wstring_view path) {
    if (path.empty() || Utf16Length(path) > kLongestWindowsPath || IsSeparator(path[0])) return false;
    // Windows cuts a name at U+0000 and refuses or folds the other control characters; ':' would
    // name a drive or an alternate data stream.
    for (const wchar_t c : path) {
        if (c < L' ' || c == L':') return false;
    }
    std::wstring_view element;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        element = path.substr(start, end - start);
        if (element == L".." || IsSuperscriptDevice(element)) return false;
        start = end + 1;
    }
    // An entry names a file, never a folder.
    return !element.empty() && element != L".";
}

namespace {

// The full path of `relativePath` under `directory` when IsInsideDirectory holds for it; empty
// otherwise.
std::wstring FullPathInside(std::wstring_view directory, std::wstring_view relativePath,
                            FullPathNameFunction fullPathName) {
    if (relativePath.empty() || IsSeparator(relativePath[0]) || (relativePath.size() >= 2 && relativePath[1] == L':')) {
        return {};
    }
    const std::wstring base = BaseDirectory(directory);

    std::wstring prefix = fullPathName(base);
    if (prefix.empty()) return {};
    if (!IsSeparator(prefix.back())) prefix += L'\\';
    const std::wstring joined = Join(base, relativePath);

    // The run writes the download first and renames it onto the target: both must be files of
    // their own beside each other, or a failed download could remove the target itself.
    std::wstring target = fullPathName(joined);
    const std::wstring download = fullPathName(joined + kTemporaryFileSuffix);
    const std::size_t targetName = FileNameStart(prefix, target);
    const std::size_t downloadName = FileNameStart(prefix, download);
    if (targetName == std::wstring::npos || downloadName == std::wstring::npos) return {};
    if (std::wstring_view(target).substr(0, targetName) != std::wstring_view(download).substr(0, downloadName)) {
        return {};
    }
    if (EqualsIgnoringAsciiCase(target, download)) return {};
    return target;
}

}  // namespace

bool IsInsideDirectory(std::wstring_view directory, std::wstring_view relativePath,
                       FullPathNameFunction fullPathName) {
    return !FullPathInside(directory, relativePath, fullPathName).empty();
}

ListedPathVerdict CheckListedPath(std::wstring_view directory, std::wstring_view relativePath,
                                  const WindowsNameRules& rules, std::wstring& key) {
    if (!IsSafeRelativePath(relativePath)) return ListedPathVerdict::Unsafe;
    // The inside check has made the full path the key is made of.
    const std::wstring full = FullPathInside(directory, relativePath, rules.fullPathName);
    if (full.empty()) return ListedPathVerdict::Unsafe;
    key = rules.upperCase(full);
    return ReservedSuffixOf(key, rules.upperCase) != nullptr ? ListedPathVerdict::Reserved
                                                             : ListedPathVerdict::Listable;
}

}  // namespace quorvel
