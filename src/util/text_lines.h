// The lines of the launcher's line-based texts (the manifest and its header, the chunk index lines
// of a manifest, the news file, the operator tool's records): UTF-8 bytes that may begin with one
// byte order mark (EF BB BF), lines that end with LF or CR LF, the last one maybe with no end.
// The platform is not needed: the operator's tool compiles this for Linux too.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// `text` without the byte order mark it begins with; a second mark, or one further on, is text.
std::string_view WithoutByteOrderMark(std::string_view text);

class TextLines {
public:
    // Skips a leading byte order mark.
    explicit TextLines(std::string_view text) : rest_(WithoutByteOrderMark(text)) {}

    // The next line without its LF and one CR before that; false once the text is used up. A text
    // that ends with LF has no empty line after it; blank lines inside it are lines.
    bool Next(std::string_view& line);

    bool AtEnd() const { return rest_.empty(); }

    // The number of the line last handed out, from 1; every line counts, blank or not.
    std::uint64_t Number() const { return number_; }

    // The line last handed out as the text holds it, its end ("\n", "\r\n" or none) included.
    std::string_view Raw() const { return raw_; }

private:
    std::string_view rest_;
    std::string_view raw_;
    std::uint64_t number_ = 0;
};

}  // namespace quorvel
