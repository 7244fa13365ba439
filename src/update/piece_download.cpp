#include "update/piece_download.h"

#include <algorithm>

#include "update/patch/patch_range.h"

namespace quorvel {

namespace {

std::string AsciiOf(const std::wstring& text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (const wchar_t c : text) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

// The bytes of one request for the rest of a piece, from `first` of the file on: handed on to the
// file's sink, which continues where the previous request left it. A transfer that would start
// this request over after some bytes (a retry of a broken range) is stopped instead, so that the
// next request asks only for what is still missing.
class RestOfPiece final : public TransferSink {
public:
    RestOfPiece(FileSink& file, std::uint64_t first, bool last, std::atomic<std::uint64_t>* counter)
        : file_(file), first_(first), last_(last), counter_(counter) {}

    bool Begin(std::uint64_t offset, DWORD& code) override {
        if (offset != held_) {
            resume_ = true;
            code = ERROR_RETRY;
            return false;
        }
        return held_ > 0 || file_.Begin(first_, code);
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override {
        if (!file_.Write(data, size, code)) return false;
        held_ += size;
        if (counter_ != nullptr) counter_->store(first_ + held_);
        return true;
    }
    bool Finish(DWORD& code) override { return !last_ || file_.Finish(code); }
    std::size_t ChunkBytes() const override { return file_.ChunkBytes(); }

    std::uint64_t held() const { return held_; }
    // The transfer ended to be resumed by a new request, not for good.
    bool resume() const { return resume_; }

private:
    FileSink& file_;
    std::uint64_t first_;
    bool last_;
    std::atomic<std::uint64_t>* counter_;
    std::uint64_t held_ = 0;
    bool resume_ = false;
};

}  // namespace

PiecedDownload DownloadInPieces(HttpSession& session, const std::wstring& url, std::uint64_t size,
                                std::uint64_t pieceBytes, FileSink& sink, const TransferRequest& base,
                                TransferFailure& failure, std::uint64_t from) {
    pieceBytes = std::max<std::uint64_t>(pieceBytes, 1);
    std::uint64_t done = std::min(from, size);
    while (done < size) {
        const std::uint64_t pieceEnd = std::min(size, (done / pieceBytes + 1) * pieceBytes);
        const std::uint64_t length = pieceEnd - done;
        RestOfPiece rest(sink, done, pieceEnd == size, base.received);
        TransferRequest request = base;
        request.received = nullptr;
        // A piece is the bytes it names, never a resume of the whole body.
        request.resumeFrom.reset();
        request.resumable = nullptr;
        request.range = TransferRequest::ByteRange{done, length};
        request.maxBytes = length;
        request.expectedBytes = length;
        request.acceptRange = [&](const std::wstring& contentRange) {
            return IsExpectedContentRange(AsciiOf(contentRange), done, length, size);
        };
        TransferFailure failed;
        const bool ok = session.Get(url, rest, request, failed);
        if (!ok && rest.resume() && rest.held() > 0) {
            // Broke off after some bytes: the next request asks for the rest alone.
            done += rest.held();
            continue;
        }
        if (!ok) {
            failure = failed;
            return failed.step == TransferStep::Range ? PiecedDownload::NoRanges : PiecedDownload::Failed;
        }
        done = pieceEnd;
    }
    if (size == 0) {
        DWORD code = 0;
        if (!sink.Begin(0, code) || !sink.Finish(code)) {
            failure = TransferFailure{TransferStep::Sink, code, 0};
            return PiecedDownload::Failed;
        }
    }
    return PiecedDownload::Done;
}

}  // namespace quorvel
