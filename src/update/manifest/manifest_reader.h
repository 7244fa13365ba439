// The manifest read a piece at a time as its bytes arrive, with ParseManifest's rules, messages
// and entries, holding only the line in progress: the text of a 100,000-file client's manifest is
// about 10 MB, more than its entries. Besides the entries, only the comment lines are kept, which
// hold all else a run reads of a manifest (its header, chunk index lines, full-check line). Text
// rules only: the operator's tool builds this on Linux too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest/manifest.h"
#include "update/manifest/same_file_table.h"

namespace quorvel {

class ManifestReader {
public:
    // `rules` must outlive the reader. Room for `expectedEntries` entries is made at once.
    ManifestReader(std::wstring_view clientDirectory, const WindowsNameRules& rules, std::size_t expectedEntries = 0);
    // With the system's rules (manifest_windows.cpp).
    explicit ManifestReader(const std::filesystem::path& clientDirectory);
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    // The text's next bytes. Lines after the first bad one are looked at for comments only.
    void Feed(std::string_view bytes);
    // The end of the text, its last line read when it has no LF: ParseManifest's answer. `entries`
    // gets what was read; on failure `error` names the first bad line. Once only.
    bool Finish(ManifestEntries& entries, std::wstring& error);

    // The lines that begin with '#' (after a first line's byte order mark), as far as read, each
    // with one LF.
    const std::string& Comments() const noexcept { return comments_; }

private:
    void Read(std::string_view raw);
    void ReadEntry(std::string_view line);

    std::wstring directory_;
    const WindowsNameRules& rules_;
    ManifestEntries entries_;
    SameFileTable listed_;
    // The line of each entry; a manifest of at most kMaxManifestBytes has fewer than 2^32 lines.
    std::vector<std::uint32_t> entryLines_;
    std::string pending_;  // the line in progress, or the text's first bytes while they may be a mark
    bool started_ = false;  // the byte order mark has been looked for
    std::uint64_t lineNumber_ = 0;
    bool failed_ = false;
    std::wstring error_;
    std::string comments_;
};

}  // namespace quorvel
