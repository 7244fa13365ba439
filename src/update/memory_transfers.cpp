#include "update/memory_transfers.h"

#include <algorithm>
#include <vector>

#include "net/transfer_sinks.h"
#include "update/manifest/url_path.h"
#include "update/update_messages.h"
#include "util/sha256.h"
#include "util/text.h"

namespace quorvel {

namespace {

// A body read in pieces of a quarter of its cap at most (and at least 1 KiB), so a read passes a
// small cap such as the signature's by little: an endless answer is refused after about 5 KiB, not
// after a whole 64 KiB piece.
class CappedPieceSink final : public TransferSink {
public:
    CappedPieceSink(TransferSink& sink, std::uint64_t maxBytes)
        : sink_(sink),
          piece_(static_cast<std::size_t>(
              std::clamp<std::uint64_t>(maxBytes / 4, 1024, std::max<std::size_t>(sink.ChunkBytes(), 1024)))) {}

    bool Begin(std::uint64_t offset, DWORD& code) override {
        received_ = offset;
        return sink_.Begin(offset, code);
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override {
        if (!sink_.Write(data, size, code)) return false;
        received_ += size;
        return true;
    }
    bool Finish(DWORD& code) override { return sink_.Finish(code); }
    std::size_t ChunkBytes() const override { return piece_; }

    std::uint64_t received() const noexcept { return received_; }

private:
    TransferSink& sink_;
    std::size_t piece_;
    std::uint64_t received_ = 0;
};

}  // namespace

bool DownloadManifest(HttpSession& session, const std::wstring& url, std::uint64_t maxBytes,
                      const ManifestPatience& patience, TransferSink& body, const StopSignal& cancel,
                      const UpdateProgressCallback& progress, TransferFailure& failure, std::uint64_t& received) {
    CappedPieceSink sink(body, maxBytes);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = maxBytes;
    request.shortRetryBudget = patience.giveWay;
    request.giveUpAt = patience.giveUpAt;
    request.holdoff = patience.holdoff;
    request.onRetry = [&progress](const RetryNotice& notice) {
        ReportProgress(progress, 0, notice.waiting ? RetryWaitText(notice.failure, notice.wait) : kFetchingManifestText);
    };
    const bool done = session.Get(url, sink, request, failure);
    received = sink.received();
    return done;
}

ChunkIndexReferences ChunkIndexReferencesByPath(std::string_view manifest) {
    ChunkIndexReferences byPath;
    std::vector<ChunkIndexReference> references;
    std::string error;
    if (!ReadChunkIndexLines(manifest, references, error)) return byPath;
    for (ChunkIndexReference& reference : references) {
        std::wstring path = Utf8ToWide(reference.path);
        byPath.emplace(std::move(path), std::move(reference));
    }
    return byPath;
}

std::wstring ChunkIndexUrl(const std::wstring& host, std::wstring_view path) {
    const std::wstring suffix(kChunkIndexSuffix.begin(), kChunkIndexSuffix.end());
    return JoinUrl(host, EncodeUrlPath(std::wstring(path) + suffix));
}

std::optional<ChunkIndex> FetchChunkIndex(HttpSession& session, const std::wstring& url,
                                          const ChunkIndexReference& reference, const StopSignal& cancel,
                                          ErrorCode& code) {
    code = {};
    std::string body;
    MemorySink memory(body);
    CappedPieceSink sink(memory, reference.indexSize);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = reference.indexSize;
    request.expectedBytes = reference.indexSize;
    request.shortRetryBudget = true;
    TransferFailure failure;
    if (!session.Get(url, sink, request, failure)) {
        code = TransferCode(failure);
        return std::nullopt;
    }
    if (body.size() != reference.indexSize) return std::nullopt;
    Sha256 hash;
    hash.Update(body.data(), body.size());
    std::string digest;
    if (!hash.Finish(digest) || digest != reference.indexSha256) return std::nullopt;
    ChunkIndex index;
    std::uint64_t badLine = 0;
    if (ParseChunkIndex(body, index, badLine) != ChunkIndexStatus::Ok) return std::nullopt;
    return index;
}

}  // namespace quorvel
