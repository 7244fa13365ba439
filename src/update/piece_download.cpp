#include "update/piece_download.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "update/patch/patch_range.h"
#include "util/exception_boundary.h"
#include "util/paths.h"
#include "util/sha256.h"
#include "util/stop_signal.h"

namespace quorvel {

namespace {

constexpr DWORD kHashReadBytes = 256 * 1024;

std::string AsciiOf(const std::wstring& text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (const wchar_t c : text) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

// A handle of the download file and where it stands. Each stream writes through its own, and the
// digest reads back through another: under Wine a read or write given its offset (OVERLAPPED on a
// synchronous handle) costs about 0.1 ms, many times a plain one after a seek.
class PositionedFile {
public:
    bool Open(const std::filesystem::path& path, DWORD access, DWORD& code) {
        file_.reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        position_ = 0;
        if (!file_) code = Code(ERROR_OPEN_FAILED);
        return static_cast<bool>(file_);
    }
    bool IsOpen() const { return static_cast<bool>(file_); }

    bool WriteAt(std::uint64_t offset, const char* data, std::size_t size, DWORD& code) {
        if (!Seek(offset, code)) return false;
        for (std::size_t done = 0; done < size;) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(file_.get(), data + done, piece, &wrote, nullptr)) {
                position_ = kUnknown;
                code = Code(ERROR_WRITE_FAULT);
                return false;
            }
            // A write that takes nothing and says nothing would never end.
            if (wrote == 0) {
                code = ERROR_WRITE_FAULT;
                return false;
            }
            done += wrote;
            position_ += wrote;
        }
        return true;
    }
    // Some bytes from `offset` on; none read is the file's end.
    bool ReadAt(std::uint64_t offset, char* data, DWORD size, DWORD& read, DWORD& code) {
        if (!Seek(offset, code)) return false;
        if (!ReadFile(file_.get(), data, size, &read, nullptr)) {
            position_ = kUnknown;
            code = Code(ERROR_READ_FAULT);
            return false;
        }
        position_ += read;
        return true;
    }

private:
    static constexpr std::uint64_t kUnknown = ~0ull;
    // The failing call's code, or `fallback` when it left none.
    static DWORD Code(DWORD fallback) {
        const DWORD code = GetLastError();
        return code != ERROR_SUCCESS ? code : fallback;
    }
    bool Seek(std::uint64_t offset, DWORD& code) {
        if (offset == position_) return true;
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) {
            position_ = kUnknown;
            code = Code(ERROR_SEEK);
            return false;
        }
        position_ = offset;
        return true;
    }

    UniqueFile file_;
    std::uint64_t position_ = kUnknown;
};

// Sparse, a write far past the end costs nothing for the bytes before it (NTFS would otherwise
// write zeros up to it); only a hint, so a refusal is let be.
void SetSparse(HANDLE file, bool sparse) {
    FILE_SET_SPARSE_BUFFER set{};
    set.SetSparse = sparse ? TRUE : FALSE;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, &set, sizeof set, nullptr, 0, &returned, nullptr);
}

// Everything the streams and the digest of one file share. The map and the first failure are
// guarded by `mutex_`; each stream writes only the bytes the map reserved for it.
class PiecedFetch {
public:
    PiecedFetch(const PiecedRequest& request, const std::filesystem::path& path, const std::vector<FileSpan>& held)
        : request_(request),
          path_(path),
          map_(request.size, held, request.sizes.most, request.sizes.leastSplit),
          runEnding_(request.base.stop != nullptr ? request.base.stop : request.base.cancel),
          catchUpWake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          catchingUp_(request.cpu),
          helpers_(request.transfers) {}
    ~PiecedFetch() {
        // The helpers and the catching up use everything here: they end first (the file's stop
        // ends their transfers and waits).
        failed_.Set();
        helpers_.Wait();
        catchingUp_.Wait();
    }
    PiecedFetch(const PiecedFetch&) = delete;
    PiecedFetch& operator=(const PiecedFetch&) = delete;

    PiecedResult Run();

private:
    class StreamSink;
    friend class StreamSink;

    bool Ending() const {
        return failed_.IsSet() || (runEnding_ != nullptr && runEnding_->IsSet()) ||
               (request_.base.cancel != nullptr && request_.base.cancel->IsSet());
    }
    bool Open(PiecedResult& result);
    std::optional<PieceMap::Claim> Take();
    void RunStream(PieceMap::Claim claim, bool owner);
    void Recruit();
    void Helper() noexcept;
    // The digest goes in file order. A stream whose bytes come right at its cursor hashes them as
    // it writes them; bytes that other streams wrote further on are read back from the file once
    // the cursor reaches them, by CatchUp: on a thread of the CPU pool while helpers run (`wait`:
    // until the whole file is hashed), else on this one. One of them at a time holds the digest.
    void CatchUp(bool wait) noexcept;
    void StartCatchingUp();
    // With the lock held, after bytes were written: bytes at the cursor that no stream hashes.
    void WakeCatchUpLocked();
    // The first failure is the file's; the others it caused are not told.
    void Fail(PiecedDownload how, const TransferFailure& failure, FileSinkFailure sinkFailure = FileSinkFailure::None);

    const PiecedRequest& request_;
    const std::filesystem::path& path_;
    std::mutex mutex_;
    PieceMap map_;
    std::optional<PiecedDownload> failedHow_;
    TransferFailure failure_;
    FileSinkFailure sinkFailure_ = FileSinkFailure::None;
    StopSignal failed_;  // set by the first failure, and as the download ends
    const StopSignal* runEnding_;
    SharedBackoff backoff_;  // the passing failures of all the file's streams share one budget
    UniqueFile out_;
    std::size_t recruited_ = 0;  // under the lock: helpers queued that have not yet taken a piece
    // The digest: its cursor and who holds it, under the lock; `sha_` and `in_` only by its holder.
    Sha256 sha_;
    PositionedFile in_;
    std::uint64_t hashed_ = 0;
    bool hashing_ = false;
    bool catchUpWaits_ = false;
    UniqueKernelHandle catchUpWake_;
    std::unique_ptr<char[]> readBack_;
    // Last: destroyed (waited for) first; the helpers before the digest's catching up.
    TaskGroup catchingUp_;
    bool catchingUpQueued_ = false;
    TaskGroup helpers_;
};

// One request's bytes for one piece, written where the piece stands. A transfer that would start
// the request over after some bytes (a retry of a broken range, or of a whole answer without a
// validator) is stopped instead, and so is one whose bytes run into the next piece after a split:
// the stream then asks for what its piece still lacks.
class PiecedFetch::StreamSink final : public TransferSink {
public:
    StreamSink(PiecedFetch& fetch, std::size_t piece, bool ranged, bool owner)
        : fetch_(fetch), piece_(piece), ranged_(ranged), owner_(owner) {}

    bool Begin(std::uint64_t offset, DWORD& code) override {
        if (offset != held_) {
            again_ = true;
            code = ERROR_RETRY;
            return false;
        }
        // A range answered as asked, or a whole answer that says ranges are served: the rest may
        // go side by side (after the latter, one split tries it first).
        if (ranged_ || advertised) {
            std::lock_guard lock(fetch_.mutex_);
            if (ranged_) {
                fetch_.map_.RangesShown();
            } else {
                fetch_.map_.RangesSaid();
            }
        }
        if (owner_) fetch_.Recruit();
        return true;
    }

    bool Write(const char* data, std::size_t size, DWORD& code) override {
        std::uint64_t own = 0;
        std::uint64_t at = 0;
        {
            std::lock_guard lock(fetch_.mutex_);
            own = fetch_.map_.Reserve(piece_, size);
            at = fetch_.map_.Next(piece_);
        }
        if (own > 0 && ((!file_.IsOpen() && !file_.Open(fetch_.path_, GENERIC_WRITE, code)) ||
                        !file_.WriteAt(at, data, static_cast<std::size_t>(own), code))) {
            std::lock_guard lock(fetch_.mutex_);
            fetch_.map_.Reserve(piece_, 0);
            writeFailed_ = true;
            return false;
        }
        bool stopsShort = false;
        bool hashHere = false;
        std::uint64_t heldBytes = 0;
        {
            std::lock_guard lock(fetch_.mutex_);
            fetch_.map_.Wrote(piece_, own);
            heldBytes = fetch_.map_.HeldBytes();
            stopsShort = fetch_.map_.StopsShort(piece_, own, size);
            hashHere = own > 0 && !fetch_.hashing_ && at == fetch_.hashed_;
            if (hashHere) {
                fetch_.hashing_ = true;
            } else {
                fetch_.WakeCatchUpLocked();
            }
        }
        if (hashHere) {
            fetch_.sha_.Update(data, static_cast<std::size_t>(own));
            std::lock_guard lock(fetch_.mutex_);
            fetch_.hashed_ += own;
            fetch_.hashing_ = false;
            fetch_.WakeCatchUpLocked();
        }
        held_ += own;
        if (fetch_.request_.base.received != nullptr) fetch_.request_.base.received->store(heldBytes);
        if (owner_) fetch_.Recruit();
        if (stopsShort) {
            again_ = true;
            code = ERROR_RETRY;
            return false;
        }
        return true;
    }

    bool Finish(DWORD&) override { return true; }
    std::size_t ChunkBytes() const override { return kFileChunkBytes; }

    // The request ended to be followed by another for the piece, not for good.
    bool again() const { return again_ && !writeFailed_; }
    bool writeFailed() const { return writeFailed_; }
    bool advertised = false;  // TransferRequest::acceptsRanges

private:
    PiecedFetch& fetch_;
    std::size_t piece_;
    bool ranged_;
    bool owner_;
    PositionedFile file_;
    std::uint64_t held_ = 0;  // bytes of this request written
    bool again_ = false;
    bool writeFailed_ = false;
};

void PiecedFetch::Fail(PiecedDownload how, const TransferFailure& failure, FileSinkFailure sinkFailure) {
    {
        std::lock_guard lock(mutex_);
        if (!failedHow_) {
            failedHow_ = how;
            failure_ = failure;
            sinkFailure_ = sinkFailure;
        }
    }
    failed_.Set();
}

void PiecedFetch::WakeCatchUpLocked() {
    if (!catchUpWaits_ || hashing_) return;
    if (hashed_ == map_.size() || map_.HeldFrom(hashed_) > hashed_) {
        catchUpWaits_ = false;
        SetEvent(catchUpWake_.get());
    }
}

void PiecedFetch::StartCatchingUp() {
    if (catchingUpQueued_) return;
    try {
        catchingUp_.Run([this] { CatchUp(true); });
        catchingUpQueued_ = true;
    } catch (...) {
        // Caught up on the owner's thread once the streams have ended.
    }
}

std::optional<PieceMap::Claim> PiecedFetch::Take() {
    std::lock_guard lock(mutex_);
    if (Ending()) return std::nullopt;
    return map_.Take();
}

void PiecedFetch::Recruit() {
    DownloadSlots* slots = request_.slots;
    if (slots == nullptr || !slots->MaySpare() || Ending()) return;
    for (;;) {
        {
            // Helpers on their way will take some of what there is.
            std::lock_guard lock(mutex_);
            if (recruited_ >= map_.Takeable()) return;
        }
        if (!slots->TakeSpare()) return;
        {
            std::lock_guard lock(mutex_);
            ++recruited_;
        }
        try {
            StartCatchingUp();
            helpers_.Run([this] { Helper(); });
        } catch (...) {
            // No thread to be had: fewer streams, all the same.
            std::lock_guard lock(mutex_);
            --recruited_;
            slots->GiveBack();
            return;
        }
    }
}

void PiecedFetch::Helper() noexcept {
    {
        std::lock_guard lock(mutex_);
        --recruited_;
    }
    try {
        while (const std::optional<PieceMap::Claim> claim = Take()) RunStream(*claim, false);
    } catch (...) {
        Fail(PiecedDownload::Failed, TransferFailure{TransferStep::Sink, CurrentExceptionCode(), 0});
    }
    request_.slots->GiveBack();
}

void PiecedFetch::RunStream(PieceMap::Claim claim, bool owner) {
    const std::size_t piece = claim.piece;
    const auto release = [&] {
        std::lock_guard lock(mutex_);
        map_.Release(piece);
    };
    for (;;) {
        std::uint64_t from = 0;
        std::uint64_t end = 0;
        const bool whole = claim.whole;
        claim.whole = false;  // once started, the piece is asked for by its ranges
        {
            std::lock_guard lock(mutex_);
            from = map_.Next(piece);
            end = map_.End(piece);
            if (from >= end || Ending()) {
                map_.Release(piece);
                return;
            }
            map_.Asking(piece, whole ? request_.size : end);
        }
        const std::uint64_t length = end - from;
        StreamSink sink(*this, piece, !whole, owner);
        TransferRequest request = request_.base;
        request.cancel = &failed_;
        request.stop = runEnding_;
        request.received = nullptr;
        request.resumeFrom.reset();
        request.resumable = nullptr;
        request.sharedBackoff = &backoff_;
        if (whole) {
            request.maxBytes = request_.size;
            request.expectedBytes = request_.size;
            request.acceptsRanges = &sink.advertised;
        } else {
            request.range = TransferRequest::ByteRange{from, length};
            request.maxBytes = length;
            request.expectedBytes = length;
            request.acceptRange = [from, length, size = request_.size](const std::wstring& contentRange) {
                return IsExpectedContentRange(AsciiOf(contentRange), from, length, size);
            };
        }
        TransferFailure failure;
        if (request_.session.Get(request_.url, sink, request, failure) || sink.again()) continue;
        if (failure.step == TransferStep::Cancelled) {
            release();
            return;
        }
        if (failure.step == TransferStep::Range && !whole) {
            bool givenBack = false;
            {
                std::lock_guard lock(mutex_);
                givenBack = map_.GiveBack(piece);
                if (!givenBack) map_.Release(piece);
            }
            if (!givenBack) Fail(PiecedDownload::NoRanges, failure);
            return;
        }
        release();
        Fail(PiecedDownload::Failed, failure, sink.writeFailed() ? FileSinkFailure::Write : FileSinkFailure::None);
        return;
    }
}

void PiecedFetch::CatchUp(bool wait) noexcept {
    const auto failed = [this](DWORD code) {
        Fail(PiecedDownload::Failed, TransferFailure{TransferStep::Sink, code, 0}, FileSinkFailure::Write);
    };
    for (;;) {
        if (Ending()) return;
        std::uint64_t from = 0;
        std::uint64_t upTo = 0;
        {
            std::lock_guard lock(mutex_);
            if (hashed_ == map_.size()) return;
            from = hashed_;
            upTo = hashing_ ? from : map_.HeldFrom(from);
            if (upTo == from) {
                if (!wait) return;
                catchUpWaits_ = true;
            } else {
                hashing_ = true;
            }
        }
        if (upTo == from) {
            WaitForAny({catchUpWake_.get(), failed_.handle(), runEnding_ != nullptr ? runEnding_->handle() : nullptr},
                       std::chrono::hours(24));
            continue;
        }
        DWORD code = 0;
        if (!in_.IsOpen()) in_.Open(path_, GENERIC_READ, code);
        if (code == 0 && !readBack_) {
            readBack_.reset(new (std::nothrow) char[kHashReadBytes]);
            if (!readBack_) code = ERROR_NOT_ENOUGH_MEMORY;
        }
        std::uint64_t at = from;
        while (code == 0 && at < upTo && !Ending()) {
            const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(upTo - at, kHashReadBytes));
            DWORD read = 0;
            if (!in_.ReadAt(at, readBack_.get(), wanted, read, code)) {
                // `code` tells why.
            } else if (read == 0) {
                code = ERROR_HANDLE_EOF;
            } else {
                sha_.Update(readBack_.get(), read);
                at += read;
            }
        }
        {
            std::lock_guard lock(mutex_);
            hashed_ = at;
            hashing_ = false;
        }
        if (code != 0) return failed(code);
    }
}

bool PiecedFetch::Open(PiecedResult& result) {
    std::uint32_t folderCode = 0;
    if (!EnsureParentDirectory(path_, folderCode)) {
        result.failure = TransferFailure{TransferStep::Sink, folderCode != 0 ? folderCode : ERROR_INTERNAL_ERROR, 0};
        result.sinkFailure = FileSinkFailure::CreateFolder;
        return false;
    }
    // A fresh download starts from an empty file; held spans are taken up in the file as it is.
    const bool fresh = map_.HeldBytes() == 0;
    out_.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           fresh ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out_) {
        const DWORD code = GetLastError();
        result.failure = TransferFailure{TransferStep::Sink, code != 0 ? code : ERROR_INTERNAL_ERROR, 0};
        result.sinkFailure = FileSinkFailure::Open;
        return false;
    }
    result.touched = true;
    SetSparse(out_.get(), true);
    return true;
}

PiecedResult PiecedFetch::Run() {
    PiecedResult result;
    if (!catchUpWake_) {
        result.failure = TransferFailure{TransferStep::Sink, GetLastError(), 0};
        return result;
    }
    if (!Open(result)) return result;
    if (request_.base.received != nullptr) request_.base.received->store(map_.HeldBytes());
    // Bytes an earlier run left at the start are hashed before the first new one comes.
    CatchUp(false);
    try {
        // The first piece is this stream's (a whole request is only ever the owner's); then the
        // free slots take the others.
        while (const std::optional<PieceMap::Claim> claim = Take()) {
            Recruit();
            RunStream(*claim, true);
        }
    } catch (...) {
        Fail(PiecedDownload::Failed, TransferFailure{TransferStep::Sink, CurrentExceptionCode(), 0});
    }
    helpers_.Wait();
    bool complete = false;
    {
        std::lock_guard lock(mutex_);
        complete = map_.Complete();
    }
    if (!complete) Fail(PiecedDownload::Failed, TransferFailure{TransferStep::Cancelled, 0, 0});
    // What the streams could not hash as it came (all of it when the catching up found no thread).
    catchingUp_.Wait();
    if (complete) CatchUp(false);
    std::lock_guard lock(mutex_);
    result.held = map_.Held();
    if (failedHow_ || hashed_ != map_.size()) {
        result.how = failedHow_.value_or(PiecedDownload::Failed);
        result.failure = failedHow_ ? failure_ : TransferFailure{TransferStep::Cancelled, 0, 0};
        result.sinkFailure = sinkFailure_;
        return result;
    }
    // Bytes past the file's end (an older download of it) go; then the file is what was hashed.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(request_.size);
    if (!SetFilePointerEx(out_.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(out_.get())) {
        result.how = PiecedDownload::Failed;
        result.failure = TransferFailure{TransferStep::Sink, GetLastError(), 0};
        result.sinkFailure = FileSinkFailure::Write;
        return result;
    }
    SetSparse(out_.get(), false);
    // Closing writes nothing more, but a failure there still means the file may not be what came.
    if (!CloseHandle(out_.release())) {
        result.how = PiecedDownload::Failed;
        result.failure = TransferFailure{TransferStep::Sink, GetLastError(), 0};
        result.sinkFailure = FileSinkFailure::Write;
        return result;
    }
    result.how = PiecedDownload::Done;
    // A digest that cannot be had stays empty, which matches no manifest entry.
    if (!sha_.Finish(result.digest)) result.digest.clear();
    return result;
}

}  // namespace

bool FetchesInPieces(std::uint64_t size, const PieceSizes& sizes) {
    return size > sizes.most || (size > 0 && size >= 2 * sizes.leastSplit);
}

void DownloadSlots::JobEnded() {
    std::lock_guard lock(mutex_);
    if (jobsLeft_.load() > 0) --jobsLeft_;
}

bool DownloadSlots::TakeSpare() {
    std::lock_guard lock(mutex_);
    if (jobsLeft_.load() + spares_.load() >= slots_) return false;
    ++spares_;
    return true;
}

void DownloadSlots::GiveBack() {
    std::lock_guard lock(mutex_);
    if (spares_.load() > 0) --spares_;
}

PiecedResult DownloadInPieces(const PiecedRequest& request, const std::filesystem::path& file,
                              const std::vector<FileSpan>& held) {
    return Guarded(
        [&] {
            PiecedFetch fetch(request, file, held);
            return fetch.Run();
        },
        [&](std::uint32_t code) {
            PiecedResult result;
            result.failure = TransferFailure{TransferStep::Sink, code != 0 ? code : DWORD{ERROR_INTERNAL_ERROR}, 0};
            result.touched = true;
            return result;
        });
}

}  // namespace quorvel
