#include "signing_record.h"

#include "client_files.h"
#include "util/strings.h"
#include "util/text_lines.h"

#include <string_view>
#include <system_error>

namespace quorvel::tool {

namespace {

constexpr std::string_view kFormatLine = "format: ";
constexpr std::string_view kLastVersionLine = "last-version: ";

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
    bool formatSeen = false;
    std::optional<std::uint64_t> version;
    TextLines lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with(kFormatLine) && !formatSeen) {
            if (line.substr(kFormatLine.size()) != "1") return std::nullopt;
            formatSeen = true;
        } else if (line.starts_with(kLastVersionLine) && !version) {
            version = ParseDecimal(line.substr(kLastVersionLine.size()));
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
