#include "update/kept_download.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "util/handles.h"
#include "util/strings.h"
#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileSizeKey = "file-size";
constexpr std::string_view kSha256Key = "file-sha256";
constexpr std::string_view kHeldKey = "held";
constexpr std::string_view kEntityTagKey = "etag";
constexpr std::string_view kLastModifiedKey = "last-modified";
constexpr std::string_view kPieceKey = "piece";

bool IsDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// It goes back into a request header: nothing that could end the header line.
bool IsPlainValidator(std::wstring_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c != 0x7F; });
}

fs::path RecordOf(const fs::path& download) { return fs::path(download.native() + kKeptDownloadRecordSuffix); }

std::optional<std::string> ReadRecord(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(kMaxKeptDownloadRecordBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxKeptDownloadRecordBytes) return std::nullopt;
    return text;
}

bool WriteRecord(const fs::path& path, const std::string& text) {
    const UniqueFile out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
    if (!out) return false;
    DWORD wrote = 0;
    return WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
           wrote == text.size();
}

}  // namespace

std::string FormatKeptDownloadRecord(const KeptDownloadRecord& record) {
    std::string text(kKeptDownloadRecordHeader);
    text += '\n';
    const auto line = [&text](std::string_view key, const std::string& value) {
        text.append(key);
        text += ' ';
        text += value;
        text += '\n';
    };
    line(kFileSizeKey, std::to_string(record.fileSize));
    line(kSha256Key, record.sha256);
    line(kHeldKey, std::to_string(record.held));
    if (!record.validator.empty()) line(record.entityTag ? kEntityTagKey : kLastModifiedKey, WideToUtf8(record.validator));
    for (const FileSpan& piece : record.pieces) {
        line(kPieceKey, std::to_string(piece.first) + ' ' + std::to_string(piece.size()));
    }
    return text;
}

std::optional<KeptDownloadRecord> ParseKeptDownloadRecord(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || lines[0] != kKeptDownloadRecordHeader) return std::nullopt;
    KeptDownloadRecord record;
    std::optional<std::uint64_t> fileSize;
    std::optional<std::uint64_t> held;
    bool sha256 = false;
    bool validator = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0) return std::nullopt;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (key == kFileSizeKey) {
            if (fileSize || !(fileSize = ParseDecimal(value))) return std::nullopt;
        } else if (key == kHeldKey) {
            if (held || !(held = ParseDecimal(value))) return std::nullopt;
        } else if (key == kSha256Key) {
            if (sha256 || !IsDigest(value)) return std::nullopt;
            sha256 = true;
            record.sha256 = std::string(value);
        } else if (key == kPieceKey) {
            const std::size_t blank = value.find(' ');
            if (blank == std::string_view::npos || record.pieces.size() == kMaxKeptDownloadSpans) return std::nullopt;
            const std::optional<std::uint64_t> first = ParseDecimal(value.substr(0, blank));
            const std::optional<std::uint64_t> length = ParseDecimal(value.substr(blank + 1));
            if (!first || !length || *length == 0 || *first > UINT64_MAX - *length) return std::nullopt;
            record.pieces.push_back(FileSpan{*first, *first + *length});
        } else if (key == kEntityTagKey || key == kLastModifiedKey) {
            if (validator) return std::nullopt;
            validator = true;
            record.validator = Utf8ToWide(value);
            record.entityTag = key == kEntityTagKey;
            if (!IsPlainValidator(record.validator)) return std::nullopt;
        }
    }
    if (!fileSize || !held || !sha256 || *held > *fileSize) return std::nullopt;
    // Pieces lie past the first bytes, in order, apart, and inside the file.
    std::uint64_t end = *held;
    for (const FileSpan& piece : record.pieces) {
        if (piece.first <= end || piece.end > *fileSize) return std::nullopt;
        end = piece.end;
    }
    record.fileSize = *fileSize;
    record.held = *held;
    return record;
}

std::optional<ResumePoint> FindKeptDownload(const fs::path& download, const ManifestEntry& entry,
                                            std::vector<FileSpan>* later) {
    if (entry.size < kKeptDownloadBytes) return std::nullopt;
    const std::optional<std::string> text = ReadRecord(RecordOf(download));
    if (!text) return std::nullopt;
    const std::optional<KeptDownloadRecord> record = ParseKeptDownloadRecord(*text);
    // Bytes of another version of the file are no start of this one.
    if (!record || record->fileSize != entry.size || record->sha256 != entry.sha256.Hex() ||
        (record->held == 0 && record->pieces.empty())) {
        return std::nullopt;
    }
    std::error_code error;
    const std::uint64_t size = fs::file_size(download, error);
    const std::uint64_t end = record->pieces.empty() ? record->held : record->pieces.back().end;
    if (error || size < end) return std::nullopt;
    if (later != nullptr) *later = record->pieces;
    return ResumePoint{record->held, record->validator, record->entityTag};
}

DownloadFile::DownloadFile(fs::path path, const ManifestEntry& entry, std::optional<ResumePoint> kept,
                           std::vector<FileSpan> keptLater)
    : path_(std::move(path)), entry_(entry), start_(std::move(kept)), later_(std::move(keptLater)) {
    if (entry_.size >= kKeptDownloadBytes) DeleteFileW(RecordOf(path_).c_str());
}

void DownloadFile::HoldsSpans(const std::vector<FileSpan>& spans) {
    const bool fromStart = !spans.empty() && spans.front().first == 0;
    // Pieces carry no validator: the next run takes them up by their ranges and the digest judges.
    start_ = ResumePoint{fromStart ? spans.front().end : 0, {}, false};
    later_.assign(spans.begin() + (fromStart ? 1 : 0), spans.end());
    discard_ = false;
}

DownloadFile::~DownloadFile() {
    if (renamed_) return;
    try {
        std::error_code error;
        const std::uint64_t size = fs::file_size(path_, error);
        if (error || size == 0 || discard_ || entry_.size < kKeptDownloadBytes) {
            fs::remove(path_, error);
            return;
        }
        if (!start_ || start_->offset > std::min(size, entry_.size)) return;
        KeptDownloadRecord record;
        record.fileSize = entry_.size;
        record.sha256 = entry_.sha256.Hex();
        record.held = start_->offset;
        for (const FileSpan& piece : later_) {
            if (record.pieces.size() == kMaxKeptDownloadSpans || piece.end > size) break;
            if (piece.first > record.held && piece.end <= entry_.size) record.pieces.push_back(piece);
        }
        if (record.held == 0 && record.pieces.empty()) return;
        if (IsPlainValidator(start_->validator)) {
            record.validator = start_->validator;
            record.entityTag = start_->entityTag;
        }
        const fs::path recordPath = RecordOf(path_);
        // A record cut short would not parse; none at all is the same.
        if (!WriteRecord(recordPath, FormatKeptDownloadRecord(record))) DeleteFileW(recordPath.c_str());
    } catch (...) {
        // Keeping is a favour to the next run; without it that run fetches the file again.
    }
}

}  // namespace quorvel
