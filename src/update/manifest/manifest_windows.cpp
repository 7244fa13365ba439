// The manifest rules on Windows: the text rules of manifest.cpp with the system's own full-path
// normalisation and upper-casing.
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/paths.h"

namespace quorvel {

namespace {

const WindowsNameRules kSystemRules{&FullPathName, &FileSystemUpperCase};

// Maps the units [first, last] in place with one call; unit by unit if the call fails.
void MapRange(std::vector<wchar_t>& table, unsigned first, unsigned last) {
    const int count = static_cast<int>(last - first + 1);
    std::vector<wchar_t> mapped(static_cast<std::size_t>(count));
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &table[first], count, mapped.data(), count, nullptr,
                      nullptr, 0) == count) {
        std::copy(mapped.begin(), mapped.end(), table.begin() + first);
        return;
    }
    for (unsigned unit = first; unit <= last; ++unit) {
        wchar_t one = table[unit];
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &table[unit], 1, &one, 1, nullptr, nullptr, 0) == 1) {
            table[unit] = one;
        }
    }
}

// The system's upper case of every UTF-16 unit, asked once per process: a manifest of many
// thousand paths would otherwise cost a call per character.
const std::vector<wchar_t>& UpperCaseTable() {
    static const std::vector<wchar_t> table = [] {
        std::vector<wchar_t> units(0x10000);
        for (unsigned unit = 0; unit < units.size(); ++unit) units[unit] = static_cast<wchar_t>(unit);
        // Surrogates stay apart and map to themselves: the file system folds single units, never a
        // pair (mapping a string at once would fold letters above U+FFFF that NTFS keeps apart).
        MapRange(units, 0x0001, 0xD7FF);
        MapRange(units, 0xE000, 0xFFFF);
        return units;
    }();
    return table;
}

}  // namespace

std::wstring FileSystemUpperCase(std::wstring_view text) {
    const std::vector<wchar_t>& table = UpperCaseTable();
    std::wstring upper(text);
    for (wchar_t& unit : upper) unit = table[static_cast<std::uint16_t>(unit)];
    return upper;
}

std::wstring SameFileKey(const std::filesystem::path& file) {
    const std::wstring full = FullPathName(file.native());
    return FileSystemUpperCase(full.empty() ? file.lexically_normal().native() : full);
}

bool IsInsideDirectory(const std::filesystem::path& directory, std::wstring_view relativePath) {
    return IsInsideDirectory(directory.native(), relativePath, &FullPathName);
}

ListedPathVerdict CheckListedPath(const std::filesystem::path& directory, std::wstring_view relativePath,
                                  std::wstring& key) {
    return CheckListedPath(directory.native(), relativePath, kSystemRules, key);
}

ManifestReader::ManifestReader(const std::filesystem::path& clientDirectory)
    : ManifestReader(clientDirectory.native(), kSystemRules) {}

bool ParseManifest(std::string_view manifest, const std::filesystem::path& clientDirectory,
                   ManifestEntries& entries, std::wstring& error) {
    return ParseManifest(manifest, clientDirectory.native(), kSystemRules, entries, error);
}

}  // namespace quorvel
