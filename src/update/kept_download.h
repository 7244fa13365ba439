// What a run that ends early leaves of its downloads for the next run. A run that does not put a
// file of kKeptDownloadBytes or more in place (a failure, a cancel, the window closed) keeps what
// its "<file>.quorvel.tmp" holds; when those are the file's first bytes as a transfer left them, a
// small record beside it says of which file (the manifest's size and digest), how many, and the
// validator the server named for them. A download fetched as pieces side by side (piece_download.h)
// may hold further spans after a gap; the record lists those too. The next run asks for the rest of
// the file from there (Range, with If-Range where there is a validator), or takes the chunks that
// match when it patches the file; the whole file's digest is checked before anything is replaced. A
// smaller download, or one whose bytes proved wrong, is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest.h"
#include "update/piece_map.h"

namespace quorvel {

inline constexpr std::uint64_t kKeptDownloadBytes = 1ull << 20;

// Appended to the download's own path for its record: "<file>.quorvel.tmp.quorvel.tmp". It ends
// in the temporary suffix, which no manifest may list, and is the download name of
// "<file>.quorvel.tmp", which no manifest may list either: no listed file and no other download
// ever has this name.
inline constexpr const wchar_t* kKeptDownloadRecordSuffix = kTemporaryFileSuffix;

// The record's first line; a record that starts otherwise (another version) is not read.
inline constexpr std::string_view kKeptDownloadRecordHeader = "quorvel-kept-download 1";

// The longest record read; a real one is a few hundred bytes.
inline constexpr std::uint64_t kMaxKeptDownloadRecordBytes = 4096;

// At most this many spans after the first bytes are recorded (the first ones in the file).
inline constexpr std::size_t kMaxKeptDownloadSpans = 64;

struct KeptDownloadRecord {
    std::uint64_t fileSize = 0;  // of the file the bytes belong to, as the manifest lists it
    std::string sha256;
    std::uint64_t held = 0;      // the download's first bytes that are the file's
    std::wstring validator;      // the server's ETag or Last-Modified for them; empty: none
    bool entityTag = false;
    // Further spans of the file's bytes the download holds, in order, apart, past `held` (a line
    // "piece FIRST LENGTH" each, which launchers that know no pieces pass over).
    std::vector<FileSpan> pieces;
};

// The record as text: the header, then one "key value" line each (LF).
std::string FormatKeptDownloadRecord(const KeptDownloadRecord& record);

// The record a text holds, or nothing when it is not one of this version or a line is malformed.
// Lines of keys it does not know are passed over, so a later launcher may add some.
std::optional<KeptDownloadRecord> ParseKeptDownloadRecord(std::string_view text);

// Where the next transfer of `entry` into `download` may resume: from the record an earlier run
// left, when it is of this very file and its bytes are still there; `later` (when given) gets the
// spans it holds past that point. Nothing for a file below kKeptDownloadBytes (no record is ever
// written for one).
std::optional<ResumePoint> FindKeptDownload(const std::filesystem::path& download, const ManifestEntry& entry,
                                            std::vector<FileSpan>* later = nullptr);

// The download file of one listed file while the run works on it. The record the run found is
// removed at once (the bytes may change from here on) and written again, as the file then stands,
// when the file ends up not in place.
class DownloadFile {
public:
    DownloadFile(std::filesystem::path path, const ManifestEntry& entry, std::optional<ResumePoint> kept,
                 std::vector<FileSpan> keptLater = {});
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The file now holds the file's first `point.offset` bytes, of the version `point` names,
    // whatever it held before.
    void HoldsStart(const ResumePoint& point) {
        start_ = point;
        later_.clear();
        discard_ = false;
    }
    // Pieces fetched side by side: the file holds these spans of the file's bytes (in order).
    void HoldsSpans(const std::vector<FileSpan>& spans);
    // A patch wrote pieces at their places: only their chunk digests vouch for them.
    void HoldsPieces() {
        start_.reset();
        later_.clear();
    }
    // What it holds is wrong (a complete body of the wrong size or digest): removed in the end.
    void Discard() { discard_ = true; }
    void MarkRenamed() { renamed_ = true; }

private:
    std::filesystem::path path_;
    const ManifestEntry& entry_;
    std::optional<ResumePoint> start_;
    std::vector<FileSpan> later_;  // past start_, with a gap between
    bool discard_ = false;
    bool renamed_ = false;
};

}  // namespace quorvel
