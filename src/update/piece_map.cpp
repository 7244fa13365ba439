/*
 * Keeps the bytes of one file as a list of pieces, each with a written mark, a reserved mark and
 * an end, and hands pieces to streams. A stream's path is Take, Asking, then Reserve and Wrote for
 * each block that arrives, and at last Release or GiveBack. Claims name pieces by index, so pieces
 * are appended or marked gone but never erased; the list therefore falls out of file order once
 * one is split. Whatever needs file order compares offsets or sorts.
 */
#include "update/piece_map.h"

#include <algorithm>

namespace quorvel {

PieceMap::PieceMap(std::uint64_t size, const std::vector<FileSpan>& held, std::uint64_t mostPerRequest,
                   std::uint64_t leastSplit)
    : size_(size), leastSplit_(std::max<std::uint64_t>(leastSplit, 1)), run_(leastSplit_ * kRunsPerLeastSplit) {
    mostPerRequest = std::max<std::uint64_t>(mostPerRequest, 1);
    // A whole request is one piece (cut in runs only once it is split); ranges go in runs.
    const bool nothingHeld = std::none_of(held.begin(), held.end(), [&](const FileSpan& span) {
        return span.end > span.first && span.end <= size_;
    });
    // With least splits of 2 MiB a run is 32 MiB: an empty 500 MiB file under a 1 GiB limit stays
    // one piece, while one with a usable held span has its gaps cut every 32 MiB.
    const std::uint64_t cut = nothingHeld && size_ <= mostPerRequest ? mostPerRequest : std::min(mostPerRequest, run_);
    const auto addMissing = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            // Cuts fall on multiples counted from the file's start, not the gap's: with a cut of
            // 32, a gap of 40 to 100 becomes 40-64, 64-96 and 96-100.
            const std::uint64_t end = std::min(to, (from / cut + 1) * cut);
            pieces_.push_back(Piece{from, from, from, end, 0, false, false});
            from = end;
        }
    };
    std::uint64_t at = 0;
    for (const FileSpan& span : held) {
        // Only spans in order, apart and inside the file count.
        if (span.first < at || span.end <= span.first || span.end > size_) continue;
        addMissing(at, span.first);
        // A held span becomes a piece already written to its end, so no stream is given it, yet
        // PieceAt and HeldFrom still find its bytes.
        pieces_.push_back(Piece{span.first, span.end, span.end, span.end, 0, false, false});
        heldBytes_ += span.size();
        at = span.end;
    }
    addMissing(at, size_);
    whole_ = heldBytes_ == 0 && size_ > 0 && size_ <= mostPerRequest;
}

bool PieceMap::SplitsAllowed() const { return !refused_ && (shown_ || (said_ && !tried_)); }

std::optional<std::size_t> PieceMap::PieceAt(std::uint64_t at) const {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (!piece.gone && piece.first <= at && at < piece.end) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> PieceMap::FirstFree() const {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (piece.gone || piece.taken || piece.next >= piece.end) continue;
        if (!first || piece.first < pieces_[*first].first) first = i;
    }
    return first;
}

std::optional<std::size_t> PieceMap::Widest() const {
    std::optional<std::size_t> widest;
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (piece.gone || !piece.taken) continue;
        // Counted from the reserved mark, not the written one, because bytes of a write under way
        // cannot move to another stream.
        const std::uint64_t left = piece.end - piece.writing;
        if (left >= 2 * leastSplit_ && left > most) {
            most = left;
            widest = i;
        }
    }
    return widest;
}

bool PieceMap::CanTake() const { return FirstFree() || (SplitsAllowed() && Widest()); }

std::size_t PieceMap::Takeable() const {
    std::size_t free = 0;
    std::size_t splittable = 0;
    for (const Piece& piece : pieces_) {
        if (piece.gone) continue;
        if (!piece.taken && piece.next < piece.end) ++free;
        if (piece.taken && piece.end - piece.writing >= 2 * leastSplit_) ++splittable;
    }
    if (!SplitsAllowed()) return free;
    // Before any range came back, one split only; after, each split may make room for more.
    return free + (shown_ ? splittable : std::min<std::size_t>(splittable, 1));
}

std::optional<PieceMap::Claim> PieceMap::Take() {
    if (const std::optional<std::size_t> free = FirstFree()) {
        Piece& piece = pieces_[*free];
        piece.taken = true;
        // Until Asking sets the new request's end, GiveBack cannot return a neighbour to this
        // piece.
        piece.asked = 0;
        piece.writing = piece.next;
        const bool whole = whole_ && piece.first == 0 && piece.next == 0 && piece.end == size_;
        return Claim{*free, piece.next, piece.end, whole};
    }
    if (!SplitsAllowed()) return std::nullopt;
    const std::optional<std::size_t> widest = Widest();
    if (!widest) return std::nullopt;
    if (!shown_) tried_ = true;
    // Offsets are copied and the piece is reached by index, since push_back may move the vector's
    // storage.
    const std::uint64_t from = pieces_[*widest].writing;
    const std::uint64_t end = pieces_[*widest].end;
    const auto aligned = [](std::uint64_t at) { return (at + kSplitAlignBytes - 1) / kSplitAlignBytes * kSplitAlignBytes; };
    if (end - from > 2 * run_) {
        // Its stream keeps one run; the rest goes out run by run, in file order.
        const std::uint64_t split = aligned(from + run_);
        pieces_[*widest].end = split;
        const std::size_t first = pieces_.size();
        for (std::uint64_t at = split; at < end;) {
            // The last piece takes the remainder rather than leaving a stub: with runs of 32 MiB,
            // 0 to 200 splits at 32, then gives 32-64, 64-96, 96-128, 128-160 and 160-200.
            const std::uint64_t next = end - at < 2 * run_ ? end : at + run_;
            pieces_.push_back(Piece{at, at, at, next, 0, false, false});
            at = next;
        }
        Piece& taken = pieces_[first];
        taken.taken = true;
        return Claim{first, taken.first, taken.end, false};
    }
    std::uint64_t split = from + (end - from) / 2;
    // Rounding up is dropped when it would rob the back half: with 4 MiB left from byte 1000 and a
    // least split of 2 MiB, the aligned point leaves the back 3096 bytes short, so the exact
    // middle stands.
    if (aligned(split) - from >= leastSplit_ && end - aligned(split) >= leastSplit_) split = aligned(split);
    pieces_[*widest].end = split;
    pieces_.push_back(Piece{split, split, split, end, 0, true, false});
    return Claim{pieces_.size() - 1, split, end, false};
}

void PieceMap::Asking(std::size_t piece, std::uint64_t end) { pieces_[piece].asked = end; }

std::uint64_t PieceMap::Reserve(std::size_t piece, std::uint64_t size) {
    Piece& p = pieces_[piece];
    const std::uint64_t own = std::min(size, p.end - p.next);
    // Moving this mark before the write keeps a Take that comes between Reserve and Wrote from
    // splitting inside these bytes. The result is 0 once the piece is full.
    p.writing = p.next + own;
    return own;
}

void PieceMap::Wrote(std::size_t piece, std::uint64_t bytes) {
    Piece& p = pieces_[piece];
    p.next += bytes;
    p.writing = p.next;
    heldBytes_ += bytes;
}

bool PieceMap::StopsShort(std::size_t piece, std::uint64_t reserved, std::uint64_t arrived) const {
    const Piece& p = pieces_[piece];
    // The second test covers a block that ends exactly at the split: nothing was cut off, but the
    // request runs on into another piece. It holds only after Wrote has moved the written mark.
    return reserved < arrived || (p.next >= p.end && p.asked > p.end);
}

void PieceMap::Release(std::size_t piece) {
    pieces_[piece].taken = false;
    // A reservation that was not written is dropped, so the next stream to take the piece starts
    // at the first byte it lacks.
    pieces_[piece].writing = pieces_[piece].next;
}

bool PieceMap::GiveBack(std::size_t piece) {
    Piece& p = pieces_[piece];
    if (p.gone || p.next != p.first || p.first == 0) return false;
    const std::optional<std::size_t> before = PieceAt(p.first - 1);
    if (!before) return false;
    Piece& q = pieces_[*before];
    // The piece before must still be streaming, touch this one, and have a request that reaches
    // this one's end. If 0-200 was asked for and split at 32, a refused 32-64 makes it 0-64 again,
    // and the pieces after 64 stay as they are.
    if (!q.taken || q.end != p.first || q.asked < p.end) return false;
    q.end = p.end;
    p.gone = true;
    p.taken = false;
    refused_ = true;
    return true;
}

std::uint64_t PieceMap::HeldFrom(std::uint64_t from) const {
    for (;;) {
        // Steps from piece to piece while each is full: with 0-32 written and 32-64 written up to
        // 40, starting at 0 gives 40. At the file's end no piece is found and the loop stops.
        const std::optional<std::size_t> at = PieceAt(from);
        if (!at) return from;
        const Piece& piece = pieces_[*at];
        if (from >= piece.next) return from;
        from = piece.next;
        if (piece.next < piece.end) return from;
    }
}

std::vector<FileSpan> PieceMap::Held() const {
    std::vector<FileSpan> spans;
    for (const Piece& piece : pieces_) {
        if (!piece.gone && piece.next > piece.first) spans.push_back(FileSpan{piece.first, piece.next});
    }
    // Joining compares only neighbours, so the spans must be in file order first.
    std::sort(spans.begin(), spans.end(), [](const FileSpan& a, const FileSpan& b) { return a.first < b.first; });
    std::vector<FileSpan> joined;
    for (const FileSpan& span : spans) {
        if (!joined.empty() && joined.back().end == span.first) {
            joined.back().end = span.end;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

}  // namespace quorvel
