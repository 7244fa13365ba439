// The update manifest: one `path|size|sha256` line per game-client file the launcher keeps up to
// date, and the path rules that keep every listed file inside the client directory. The launcher
// and the operator's publishing tool both go through these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/sha256_digest.h"
#include "util/text_block.h"

namespace quorvel {

// Appended to a target's full path for the download that will replace it. The containment rule
// checks that name too, so it lives beside the rule.
inline constexpr const wchar_t* kTemporaryFileSuffix = L".quorvel.tmp";

// Names the launcher and its tool write beside files: the download of a file, the launcher image
// moved aside by a self-update ("<exe>.quorvel.old"), a file's chunk index. A listed file ending in
// one could be removed or overwritten by the run, so none may be listed.
inline constexpr const wchar_t* kReservedFileSuffixes[] = {kTemporaryFileSuffix, L".quorvel.old", L".quorvel-chunks"};

// Largest manifest body a launcher accepts; far above any real client. The tool reads no more.
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

// One listed file. The path is not held by the entry: in a ManifestEntries it lies in the list's
// own block of paths, and lives as long as the list.
struct ManifestEntry {
    std::wstring_view path;  // relative to the client directory, exactly as written (separators kept)
    std::uint64_t size = 0;
    Sha256Digest sha256;
};

// The entries of a manifest in line order, their paths in the list's own blocks of text: a client of
// 100,000 files costs the entries and the paths' characters, not a block per path and digest. A
// path stays where it is while the list grows and when the list is moved; a copy of the list
// copies the paths into a block of its own.
class ManifestEntries {
public:
    ManifestEntries() = default;
    // Each entry's path is copied.
    ManifestEntries(std::initializer_list<ManifestEntry> entries);
    ManifestEntries(const ManifestEntries& other);
    ManifestEntries& operator=(const ManifestEntries& other);
    ManifestEntries(ManifestEntries&& other) noexcept = default;
    ManifestEntries& operator=(ManifestEntries&& other) noexcept = default;
    ~ManifestEntries() = default;

    // Appends `entry` with a copy of its path.
    void Add(const ManifestEntry& entry);
    // Room for `count` entries, so that adding up to that many moves none.
    void Reserve(std::size_t count);
    void Clear() noexcept;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const ManifestEntry& operator[](std::size_t index) const noexcept { return entries_[index]; }
    const ManifestEntry& front() const noexcept { return entries_.front(); }
    const ManifestEntry* begin() const noexcept { return entries_.data(); }
    const ManifestEntry* end() const noexcept { return entries_.data() + entries_.size(); }

private:
    std::vector<ManifestEntry> entries_;
    WideTextBlock paths_;
};

// Parses the manifest bytes as downloaded (UTF-8, optional byte order mark, LF or CR LF lines,
// "#" comment lines). `entries` is cleared and filled in line order. Every path must pass
// IsSafeRelativePath and IsInsideDirectory(clientDirectory, path) and must not end in a reserved
// suffix once Windows has normalised it. Lines that name one file (SameFileKey) must agree on size
// and digest; the later of two such lines is dropped, so each file is one entry. On failure `error`
// names the first bad line and `entries` holds only what came before it; on success `error` is
// untouched. ManifestReader (manifest_reader.h) reads the same a piece at a time.
bool ParseManifest(std::string_view manifest, const std::filesystem::path& clientDirectory,
                   ManifestEntries& entries, std::wstring& error);

// The written rule: not empty, at most 32,767 UTF-16 units, no leading separator, no ':'
// anywhere, no character below U+0020, no element "..", no element naming COM or LPT with a
// superscript 1, 2 or 3 (a device on Windows, with or without an extension), and a last element
// that names a file (not empty, not "." or ".."). Both '/' and '\' separate elements.
bool IsSafeRelativePath(std::wstring_view path);

// True when `directory` joined with `relativePath`, and the same with kTemporaryFileSuffix
// appended, normalised the way Windows normalises paths (GetFullPathNameW: trailing dots and
// spaces dropped, device names, ...), both name files strictly inside the normalised `directory`,
// in one folder, and not the same file. An empty directory stands for the working directory.
bool IsInsideDirectory(const std::filesystem::path& directory, std::wstring_view relativePath);

// The one name Windows gives a file whatever its spelling: the full path as the system resolves it
// (separators, dots, trailing blanks), every UTF-16 unit upper-cased as the file system compares
// names (simple per-unit mapping of the system's casing table; nothing above U+FFFF folds). Two
// paths name one file exactly when their keys are equal.
std::wstring SameFileKey(const std::filesystem::path& file);
// What the rules make of a path a manifest lists (CheckListedPath, below).
enum class ListedPathVerdict { Listable, Unsafe, Reserved };
// CheckListedPath with the system's rules: what ParseManifest asks of every listed path.
ListedPathVerdict CheckListedPath(const std::filesystem::path& directory, std::wstring_view relativePath,
                                  std::wstring& key);
// The system's per-unit upper-casing alone (LCMapStringEx, invariant locale).
std::wstring FileSystemUpperCase(std::wstring_view text);

// The same rules on text alone, with the platform's full-path normalisation and upper-casing
// passed in: the functions above hand over GetFullPathNameW and FileSystemUpperCase
// (manifest_windows.cpp); the operator's tool, built on Linux too, hands over its copies of them.
// `directory` is then a Windows path as text.
using FullPathNameFunction = std::wstring (*)(std::wstring_view path);
using UpperCaseFunction = std::wstring (*)(std::wstring_view text);
struct WindowsNameRules {
    FullPathNameFunction fullPathName;
    UpperCaseFunction upperCase;
};
bool ParseManifest(std::string_view manifest, std::wstring_view clientDirectory, const WindowsNameRules& rules,
                   ManifestEntries& entries, std::wstring& error);
bool IsInsideDirectory(std::wstring_view directory, std::wstring_view relativePath, FullPathNameFunction fullPathName);
// upperCase(fullPathName(directory joined with relativePath)); empty when normalising fails.
std::wstring SameFileKey(std::wstring_view directory, std::wstring_view relativePath, const WindowsNameRules& rules);

// Whether a manifest may list `relativePath`: Listable with its SameFileKey in `key`; Unsafe when it
// fails IsSafeRelativePath or IsInsideDirectory or has no key; Reserved when its key ends in one of
// kReservedFileSuffixes.
ListedPathVerdict CheckListedPath(std::wstring_view directory, std::wstring_view relativePath,
                                  const WindowsNameRules& rules, std::wstring& key);

}  // namespace quorvel
