#include "update/patch/chunk_index.h"

#include <vector>

#include "util/strings.h"

namespace quorvel {

namespace {

constexpr std::size_t kDigestLength = 64;

// The text split at single blanks; empty fields (two blanks, a leading or trailing one) stay in
// and fail the field checks.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

// Hands out the index's lines; each must end with LF and hold no CR.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return position_ == text_.size(); }
    std::uint64_t Number() const { return number_; }

    // False when no complete line is left.
    bool Next(std::string_view& line) {
        const std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) return false;
        line = text_.substr(position_, end - position_);
        position_ = end + 1;
        ++number_;
        return true;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::uint64_t number_ = 0;
};

ChunkIndexStatus ParseHeader(LineReader& reader, ChunkIndex& index, std::uint64_t& badLine) {
    std::string_view line;
    badLine = 1;
    if (!reader.Next(line)) return ChunkIndexStatus::NotAnIndex;
    std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != 2 || fields[0] != kChunkIndexMagic) return ChunkIndexStatus::NotAnIndex;
    const auto version = ParseChunkIndexNumber(fields[1]);
    if (!version || *version == 0) return ChunkIndexStatus::NotAnIndex;
    if (*version != kChunkIndexVersion) return ChunkIndexStatus::UnsupportedVersion;

    badLine = 2;
    if (!reader.Next(line)) return ChunkIndexStatus::BadParameters;
    fields = Fields(line);
    if (fields.size() != 4 || fields[0] != "gear") return ChunkIndexStatus::BadParameters;
    std::uint64_t sizes[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto value = ParseChunkIndexNumber(fields[1 + i]);
        if (!value || *value > kMaxChunkSizeLimit) return ChunkIndexStatus::BadParameters;
        sizes[i] = *value;
    }
    index.parameters = ChunkParameters{static_cast<std::uint32_t>(sizes[0]), static_cast<std::uint32_t>(sizes[1]),
                                       static_cast<std::uint32_t>(sizes[2])};
    if (!AreIndexChunkParameters(index.parameters)) return ChunkIndexStatus::BadParameters;

    badLine = 3;
    if (!reader.Next(line)) return ChunkIndexStatus::BadFileLine;
    fields = Fields(line);
    if (fields.size() != 3 || fields[0] != "file" || !IsChunkIndexDigest(fields[2])) return ChunkIndexStatus::BadFileLine;
    const auto fileSize = ParseChunkIndexNumber(fields[1]);
    if (!fileSize) return ChunkIndexStatus::BadFileLine;
    index.fileSize = *fileSize;
    index.fileSha256 = std::string(fields[2]);
    badLine = 0;
    return ChunkIndexStatus::Ok;
}

}  // namespace

std::optional<std::uint64_t> ParseChunkIndexNumber(std::string_view text) {
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    return ParseDecimal(text);
}

bool IsChunkIndexDigest(std::string_view text) {
    if (text.size() != kDigestLength) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool AreIndexChunkParameters(const ChunkParameters& p) {
    const auto within = [](std::uint32_t value, std::uint32_t least, std::uint32_t most) {
        return value >= least && value <= most;
    };
    return AreValidChunkParameters(p) && within(p.minSize, kSmallestIndexChunks.minSize, kLargestIndexChunks.minSize) &&
           within(p.averageSize, kSmallestIndexChunks.averageSize, kLargestIndexChunks.averageSize) &&
           within(p.maxSize, kSmallestIndexChunks.maxSize, kLargestIndexChunks.maxSize);
}

ChunkIndexStatus ParseChunkIndex(std::string_view text, ChunkIndex& index, std::uint64_t& badLine) {
    badLine = 0;
    if (text.size() > kMaxChunkIndexBytes) return ChunkIndexStatus::TooLarge;

    LineReader reader(text);
    ChunkIndex parsed;
    if (const ChunkIndexStatus status = ParseHeader(reader, parsed, badLine); status != ChunkIndexStatus::Ok) {
        return status;
    }
    std::uint64_t covered = 0;
    std::string_view line;
    while (!reader.AtEnd()) {
        if (!reader.Next(line)) {
            badLine = reader.Number() + 1;
            return ChunkIndexStatus::BadChunkLine;
        }
        badLine = reader.Number();
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() != 2 || !IsChunkIndexDigest(fields[1])) return ChunkIndexStatus::BadChunkLine;
        const auto length = ParseChunkIndexNumber(fields[0]);
        if (!length) return ChunkIndexStatus::BadChunkLine;
        if (*length == 0 || *length > parsed.parameters.maxSize) return ChunkIndexStatus::ChunkOutOfBounds;
        // Only the last chunk may be short: a short chunk before this one was not the last.
        if (!parsed.chunks.empty() && parsed.chunks.back().length < parsed.parameters.minSize) {
            badLine -= 1;
            return ChunkIndexStatus::ChunkOutOfBounds;
        }
        covered += *length;
        // Checked as the lines come, so a long list of chunks for a small file stops early.
        if (covered > parsed.fileSize) return ChunkIndexStatus::SizesDoNotAddUp;
        parsed.chunks.push_back(ChunkRecord{static_cast<std::uint32_t>(*length), std::string(fields[1])});
    }
    if (covered != parsed.fileSize) {
        badLine = 0;
        return ChunkIndexStatus::SizesDoNotAddUp;
    }
    badLine = 0;
    index = std::move(parsed);
    return ChunkIndexStatus::Ok;
}

std::string DescribeChunkIndexStatus(ChunkIndexStatus status, std::uint64_t badLine) {
    std::string text;
    switch (status) {
    case ChunkIndexStatus::Ok: return "a valid chunk index";
    case ChunkIndexStatus::TooLarge:
        return "the chunk index is larger than " + std::to_string(kMaxChunkIndexBytes) + " bytes";
    case ChunkIndexStatus::NotAnIndex: text = "not a chunk index (no \"quorvel-chunks 1\" first line)"; break;
    case ChunkIndexStatus::UnsupportedVersion: text = "a chunk index of a later format version"; break;
    case ChunkIndexStatus::BadParameters: text = "malformed or out-of-bounds chunk sizes"; break;
    case ChunkIndexStatus::BadFileLine: text = "malformed file size and digest"; break;
    case ChunkIndexStatus::BadChunkLine: text = "a malformed chunk line"; break;
    case ChunkIndexStatus::ChunkOutOfBounds: text = "a chunk outside the minimum and maximum size"; break;
    case ChunkIndexStatus::SizesDoNotAddUp: text = "the chunk lengths do not add up to the file size"; break;
    }
    if (badLine > 0) text += " at line " + std::to_string(badLine);
    return text;
}

std::string FormatChunkIndex(const ChunkIndex& index) {
    std::string text;
    text.reserve(80 + index.chunks.size() * 73);
    text += kChunkIndexMagic;
    text += ' ' + std::to_string(kChunkIndexVersion) + '\n';
    text += "gear " + std::to_string(index.parameters.minSize) + ' ' + std::to_string(index.parameters.averageSize) +
            ' ' + std::to_string(index.parameters.maxSize) + '\n';
    text += "file " + std::to_string(index.fileSize) + ' ' + index.fileSha256 + '\n';
    for (const ChunkRecord& chunk : index.chunks) {
        text += std::to_string(chunk.length);
        text += ' ';
        text += chunk.sha256;
        text += '\n';
    }
    return text;
}

ChunkIndexBuilder::ChunkIndexBuilder(const ChunkParameters& parameters, WholeFileDigest wholeFileDigest)
    : chunker_(parameters), hashWholeFile_(wholeFileDigest == WholeFileDigest::Compute) {
    index_.parameters = parameters;
    // No index that a reader would refuse.
    failed_ = !AreValidChunkParameters(parameters);
}

void ChunkIndexBuilder::Update(const void* data, std::size_t size) {
    if (failed_) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (hashWholeFile_) fileHash_.Update(bytes, size);
    index_.fileSize += size;
    while (size > 0) {
        bool chunkEnds = false;
        const std::size_t taken = chunker_.Scan(bytes, size, chunkEnds);
        chunkHash_.Update(bytes, taken);
        chunkLength_ += static_cast<std::uint32_t>(taken);
        bytes += taken;
        size -= taken;
        if (chunkEnds) {
            ChunkRecord chunk{chunkLength_, {}};
            if (!chunkHash_.Finish(chunk.sha256)) {
                failed_ = true;
                return;
            }
            index_.chunks.push_back(std::move(chunk));
            chunkHash_.Reset();
            chunkLength_ = 0;
        }
    }
}

bool ChunkIndexBuilder::Finish(ChunkIndex& index) {
    if (failed_) return false;
    failed_ = true;
    if (chunkLength_ > 0) {
        ChunkRecord chunk{chunkLength_, {}};
        if (!chunkHash_.Finish(chunk.sha256)) return false;
        index_.chunks.push_back(std::move(chunk));
    }
    if (hashWholeFile_ && !fileHash_.Finish(index_.fileSha256)) return false;
    index = std::move(index_);
    return true;
}

}  // namespace quorvel
