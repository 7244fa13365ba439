#include "update/manifest/manifest_reader.h"

#include <algorithm>
#include <optional>

#include "util/strings.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace quorvel {

namespace {

// The shortest line that can be an entry: a one-unit path, a one-digit size and the digest.
constexpr std::size_t kShortestEntryLine = 1 + 1 + 1 + 1 + 64;

// No more entries than lines, nor than lines of an entry's least length fit: room reserved for
// these is never moved, and what stays unused is never touched.
std::size_t MostEntriesIn(std::string_view manifest) {
    const auto lines = static_cast<std::size_t>(std::count(manifest.begin(), manifest.end(), '\n')) + 1;
    return std::min(lines, manifest.size() / kShortestEntryLine + 1);
}

// The path as the refusal names it: control characters, which a window would cut or hide, are
// spelled out.
std::wstring VisiblePath(std::wstring_view path) {
    std::wstring visible;
    for (const wchar_t c : path) {
        if (c < L' ') {
            const wchar_t* digits = L"0123456789ABCDEF";
            visible += L"<U+00";
            visible += digits[(c >> 4) & 0xF];
            visible += digits[c & 0xF];
            visible += L'>';
        } else {
            visible += c;
        }
    }
    return visible;
}

// The path bytes of a manifest line as a refusal names them: what is UTF-8 decoded, each byte that
// is not shown as "\xE9" (so "Dados/caf\xE9.txt" rather than nothing), control characters as
// VisiblePath spells them.
std::wstring ShownPathBytes(std::string_view bytes) {
    std::wstring shown;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        const std::wstring decoded =
            length > 0 && at + length <= bytes.size() ? Utf8ToWide(bytes.substr(at, length)) : std::wstring();
        if (!decoded.empty()) {
            shown += VisiblePath(decoded);
            at += length;
            continue;
        }
        const wchar_t* digits = L"0123456789ABCDEF";
        shown += L"\\x";
        shown += digits[lead >> 4];
        shown += digits[lead & 0xF];
        ++at;
    }
    return shown;
}

// "Data/x.bmd (linha 3)": a refused path and where it stands; an empty one leaves the line alone
// after the text's own blank.
std::wstring PathOnLine(const std::wstring& shown, std::uint64_t line) {
    return shown + (shown.empty() ? L"" : L" ") + L"(linha " + std::to_wstring(line) + L")";
}

}  // namespace

ManifestReader::ManifestReader(std::wstring_view clientDirectory, const WindowsNameRules& rules,
                               std::size_t expectedEntries)
    : directory_(clientDirectory), rules_(rules), listed_(expectedEntries) {
    entries_.Reserve(expectedEntries);
    entryLines_.reserve(expectedEntries);
}

void ManifestReader::Feed(std::string_view bytes) {
    if (!started_) {
        // A mark split over two pieces is still one mark.
        pending_.append(bytes);
        if (pending_.size() < kUtf8ByteOrderMark.size() && kUtf8ByteOrderMark.starts_with(pending_)) return;
        started_ = true;
        std::string first = std::move(pending_);
        pending_.clear();
        Feed(WithoutByteOrderMark(first));
        return;
    }
    for (;;) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) break;
        if (pending_.empty()) {
            Read(bytes.substr(0, end));
        } else {
            pending_.append(bytes.substr(0, end));
            Read(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    pending_.append(bytes);
}

bool ManifestReader::Finish(ManifestEntries& entries, std::wstring& error) {
    if (!started_) {
        started_ = true;
        pending_ = std::string(WithoutByteOrderMark(pending_));
    }
    if (!pending_.empty()) Read(pending_);
    pending_.clear();
    entries = std::move(entries_);
    if (failed_) error = error_;
    return !failed_;
}

// One line without its LF, as TextLines hands it out.
void ManifestReader::Read(std::string_view raw) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber_;
    if (line.empty()) return;
    if (line.front() == '#') {
        comments_.append(line);
        comments_ += '\n';
        return;
    }
    if (!failed_) ReadEntry(line);
}

void ManifestReader::ReadEntry(std::string_view line) {
    const auto fail = [&](std::wstring message) {
        failed_ = true;
        error_ = std::move(message);
    };
    const std::size_t firstBar = line.find('|');
    const std::size_t secondBar = firstBar == std::string_view::npos ? firstBar : line.find('|', firstBar + 1);
    if (secondBar == std::string_view::npos) {
        return fail(L"Manifesto invalido na linha " + std::to_wstring(lineNumber_));
    }

    const std::string_view pathBytes = line.substr(0, firstBar);
    const std::wstring path = Utf8ToWide(pathBytes);
    // Bytes that are not UTF-8 decode to nothing: the refusal shows them as they are.
    const std::wstring shown = path.empty() ? ShownPathBytes(pathBytes) : VisiblePath(path);
    std::wstring key;
    switch (CheckListedPath(directory_, path, rules_, key)) {
        case ListedPathVerdict::Listable: break;
        case ListedPathVerdict::Unsafe:
            return fail(L"Caminho inseguro no manifesto: " + PathOnLine(shown, lineNumber_));
        case ListedPathVerdict::Reserved:
            return fail(L"Nome reservado ao launcher no manifesto: " + PathOnLine(shown, lineNumber_));
    }
    const auto size = ParseDecimal(line.substr(firstBar + 1, secondBar - firstBar - 1));
    if (!size) {
        return fail(L"Tamanho invalido no manifesto, linha " + std::to_wstring(lineNumber_) + L": " + shown);
    }
    const auto digest = Sha256Digest::FromHex(line.substr(secondBar + 1));
    if (!digest) return fail(L"SHA-256 invalido no manifesto, linha " + std::to_wstring(lineNumber_) + L": " + shown);
    // Keys are not kept: an earlier entry's is made again where the hashes agree.
    const std::optional<std::size_t> earlier = listed_.FindOrAdd(SameFileTable::HashOf(key), [&](std::size_t e) {
        return SameFileKey(directory_, entries_[e].path, rules_) == key;
    });
    if (earlier) {
        const ManifestEntry& first = entries_[*earlier];
        if (first.size != *size || first.sha256 != *digest) {
            return fail(L"Arquivo listado duas vezes no manifesto: " + VisiblePath(first.path) + L" e " + shown +
                        L" (linhas " + std::to_wstring(entryLines_[*earlier]) + L" e " +
                        std::to_wstring(lineNumber_) + L")");
        }
        // The same file with the same contents: downloading it twice would gain nothing.
        return;
    }
    entries_.Add({path, *size, *digest});
    entryLines_.push_back(static_cast<std::uint32_t>(lineNumber_));
}

bool ParseManifest(std::string_view manifest, std::wstring_view clientDirectory, const WindowsNameRules& rules,
                   ManifestEntries& entries, std::wstring& error) {
    ManifestReader reader(clientDirectory, rules, MostEntriesIn(manifest));
    reader.Feed(manifest);
    return reader.Finish(entries, error);
}

}  // namespace quorvel
