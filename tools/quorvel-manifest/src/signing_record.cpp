#include "signing_record.h"

#include "client_files.h"

#include <string_view>
#include <system_error>

namespace quorvel::tool {

namespace {

constexpr std::string_view kFormatLine = "format: ";
constexpr std::string_view kLastVersionLine = "last-version: ";

std::optional<std::uint64_t> Digits(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::filesystem::path SignedVersionFileFor(const std::filesystem::path& keyFile) {
    return keyFile.parent_path() / kSignedVersionFileName;
}

std::string FormatSignedVersionRecord(std::uint64_t lastVersion) {
    return "# quorvel-manifest: the last manifest version signed with the key in this folder.\n"
           "# sign raises it; keep it with the key (a copy of the key needs its record too).\n"
           "format: 1\n"
           "last-version: " +
           std::to_string(lastVersion) + "\n";
}

std::optional<std::uint64_t> ParseSignedVersionRecord(const std::string& text) {
    std::string_view rest = text;
    bool formatSeen = false;
    std::optional<std::uint64_t> version;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with(kFormatLine) && !formatSeen) {
            if (line.substr(kFormatLine.size()) != "1") return std::nullopt;
            formatSeen = true;
        } else if (line.starts_with(kLastVersionLine) && !version) {
            version = Digits(line.substr(kLastVersionLine.size()));
            if (!version) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!formatSeen) return std::nullopt;
    return version;
}

RecordRead ReadSignedVersion(const std::filesystem::path& recordFile, std::uint64_t& lastVersion) {
    std::error_code error;
    if (!std::filesystem::exists(recordFile, error) && !error) return RecordRead::Missing;
    std::string text;
    if (!ReadWholeFile(recordFile, text)) return RecordRead::Unreadable;
    const std::optional<std::uint64_t> version = ParseSignedVersionRecord(text);
    if (!version) return RecordRead::Unreadable;
    lastVersion = *version;
    return RecordRead::Found;
}

}  // namespace quorvel::tool
