#include "windows_names.h"

#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>

namespace quorvel::tool {

namespace {

std::vector<std::u32string> Elements(std::string_view relativePath, bool& valid) {
    const std::wstring wide = Utf8ToWide(relativePath);
    valid = relativePath.empty() || !wide.empty();
    // wchar_t is UTF-16 on Windows and UTF-32 elsewhere; join surrogate pairs so both agree.
    std::u32string text;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto unit = static_cast<std::uint32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
                const auto low = static_cast<std::uint32_t>(wide[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        text.push_back(static_cast<char32_t>(unit));
    }
    std::vector<std::u32string> elements;
    std::u32string current;
    for (const char32_t c : text) {
        if (c == U'/' || c == U'\\') {
            elements.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    elements.push_back(current);
    return elements;
}

struct UpperCasePair {
    std::uint16_t unit;
    std::uint16_t upper;
};

constexpr UpperCasePair kUpperCase[] = {
#include "windows_names_upper_case.inc"
};

// The file system's upper case of one code point: units above U+FFFF never fold.
char32_t UpperCase(char32_t c) {
    if (c > 0xFFFF) return c;
    const auto found = std::lower_bound(std::begin(kUpperCase), std::end(kUpperCase), c,
                                        [](const UpperCasePair& pair, char32_t unit) { return pair.unit < unit; });
    return found != std::end(kUpperCase) && found->unit == c ? found->upper : c;
}

std::u32string FoldCase(std::u32string text) {
    for (char32_t& c : text) c = UpperCase(c);
    return text;
}

bool IsReservedDeviceName(const std::u32string& element) {
    // The device name counts with any extension after it ("nul.txt" is NUL too).
    std::u32string base = element.substr(0, element.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    base = FoldCase(base);
    static const std::array<std::u32string, 4> kPlain = {U"CON", U"PRN", U"AUX", U"NUL"};
    for (const auto& name : kPlain) {
        if (base == name) return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, U"COM") == 0 || base.compare(0, 3, U"LPT") == 0)) {
        // Windows reserves the superscript digits 1, 2 and 3 too.
        return (base[3] >= U'1' && base[3] <= U'9') || base[3] == U'\u00B9' || base[3] == U'\u00B2' ||
               base[3] == U'\u00B3';
    }
    return false;
}

std::string Quoted(char32_t c) {
    std::string text = "'";
    text.push_back(static_cast<char>(c));
    return text + "'";
}

// The canonical element list: empty and "." elements fold away on Windows.
std::vector<std::u32string> CanonicalElements(std::string_view relativePath) {
    bool valid = true;
    std::vector<std::u32string> elements;
    for (auto& element : Elements(relativePath, valid)) {
        if (!element.empty() && element != U".") elements.push_back(FoldCase(std::move(element)));
    }
    return elements;
}

std::u32string JoinElements(const std::vector<std::u32string>& elements, std::size_t count) {
    std::u32string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) key.push_back(U'/');
        key += elements[i];
    }
    return key;
}

}  // namespace

std::wstring WindowsUpperCase(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) c = static_cast<wchar_t>(UpperCase(static_cast<char32_t>(c)));
    return upper;
}

std::string WindowsNameProblem(std::string_view relativePath) {
    bool valid = true;
    const std::vector<std::u32string> elements = Elements(relativePath, valid);
    if (!valid) return "the name is not valid UTF-8";
    for (const std::u32string& element : elements) {
        if (element.empty() || element == U"." || element == U"..") continue;
        for (const char32_t c : element) {
            if (c < 0x20) return "the name holds a control character";
            switch (c) {
                case U'<': case U'>': case U':': case U'"': case U'|': case U'?': case U'*':
                    return "the name holds " + Quoted(c) + ", which Windows does not allow in file names";
                default:
                    break;
            }
        }
        if (element.back() == U'.' || element.back() == U' ') {
            return "an element ends with a dot or a space, which Windows drops from file names";
        }
        if (IsReservedDeviceName(element)) return "an element is a reserved device name on Windows";
    }
    return {};
}

std::vector<NameClash> FindNameClashes(const std::vector<std::string>& relativePaths) {
    std::vector<NameClash> clashes;
    std::map<std::u32string, std::size_t> files;    // folded path -> first path listed
    std::map<std::u32string, std::size_t> folders;  // folded folder -> first path that needs it
    for (std::size_t i = 0; i < relativePaths.size(); ++i) {
        const std::vector<std::u32string> elements = CanonicalElements(relativePaths[i]);
        if (elements.empty()) continue;
        const std::u32string key = JoinElements(elements, elements.size());
        const auto [file, isNewFile] = files.emplace(key, i);
        if (!isNewFile && relativePaths[file->second] != relativePaths[i]) {
            clashes.push_back({relativePaths[file->second], relativePaths[i],
                               "the two names are the same file on Windows, where letters differing only in "
                               "case (as Windows upper-cases them) are one name"});
        }
        if (const auto folder = folders.find(key); folder != folders.end() && isNewFile) {
            clashes.push_back({relativePaths[folder->second], relativePaths[i],
                               "the second is a file where the first needs a folder"});
        }
        for (std::size_t count = 1; count < elements.size(); ++count) {
            const std::u32string prefix = JoinElements(elements, count);
            folders.emplace(prefix, i);
            if (const auto other = files.find(prefix); other != files.end()) {
                clashes.push_back({relativePaths[other->second], relativePaths[i],
                                   "the first is a file where the second needs a folder"});
            }
        }
    }
    return clashes;
}

}  // namespace quorvel::tool
