// Which bytes of one file fetched as ranged pieces are where: held (from an earlier run, or
// written by this one), being fetched by a stream (written up to where), or still to ask for. The
// pieces always cover the file in order, without overlap; a stream that starts while no piece is
// free takes the back half of the piece with the most still to come, and that piece's stream stops
// where the half begins; a piece with more than two runs (kRunsPerLeastSplit least splits) still
// to come is cut after one run instead, and what lies after becomes free pieces of a run each,
// taken in file order, so the file fills from its start and its digest, which reads it in order,
// keeps up. Pieces are split only once a range came back as asked; before that, a whole answer
// that says the server serves ranges allows one split, to try. Plain values, no locking: the
// download that owns the map guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// Bytes [first, end) of a file.
struct FileSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;

    std::uint64_t size() const { return end - first; }
    bool operator==(const FileSpan&) const = default;
};

// A split point is rounded up to this, so that streams write whole pages.
inline constexpr std::uint64_t kSplitAlignBytes = 4096;
// A stream's run, in least splits: what a piece cut side by side holds.
inline constexpr std::uint64_t kRunsPerLeastSplit = 16;

class PieceMap {
public:
    // `held`: spans the file already holds (sorted, apart, within `size`; others are ignored).
    // What is missing is cut at multiples of `mostPerRequest` and of a run, so no request asks for
    // more; a split leaves at least `leastSplit` bytes to each side. A file with nothing held and no
    // more than `mostPerRequest` bytes is one piece asked for whole, without a range.
    PieceMap(std::uint64_t size, const std::vector<FileSpan>& held, std::uint64_t mostPerRequest,
             std::uint64_t leastSplit);

    // A piece handed to a stream: from `first` (what it still lacks) to `end`.
    struct Claim {
        std::size_t piece = 0;
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        bool whole = false;  // the file's one piece: asked for without a range
    };

    // For a stream that starts: the first piece no stream has, else the back half of the piece with
    // the most still to come (as splits allow); nothing when neither is to be had.
    std::optional<Claim> Take();
    // Whether Take would hand out a piece now, and about how many times in a row.
    bool CanTake() const;
    std::size_t Takeable() const;
    // A range came back as asked: pieces may be split from now on.
    void RangesShown() { shown_ = true; }
    // A whole answer said the server serves ranges: one split may try it.
    void RangesSaid() { said_ = true; }
    bool SplitsAllowed() const;

    // The stream of `piece` asks for its bytes up to `end` (its request's last byte + 1).
    void Asking(std::size_t piece, std::uint64_t end);
    // How many of `size` bytes arriving for `piece` are its own (the rest lies past where a split
    // ended it); they are written at Next(piece) and then told with Wrote.
    std::uint64_t Reserve(std::size_t piece, std::uint64_t size);
    void Wrote(std::size_t piece, std::uint64_t bytes);
    // The stream of `piece` leaves it: done, stopped or failed.
    void Release(std::size_t piece);
    // The range of `piece` was refused before any byte of it came: it goes back to the piece before
    // it when that one's stream asked for it all along, and no piece is split again. False when it
    // cannot (the file then needs another way). No piece is split after a refusal.
    bool GiveBack(std::size_t piece);

    std::uint64_t Next(std::size_t piece) const { return pieces_[piece].next; }
    std::uint64_t End(std::size_t piece) const { return pieces_[piece].end; }
    // After a Reserve: the stream should end its request once it has written what it was given,
    // as the rest of the request belongs to another piece (or to none, after a refused range).
    bool StopsShort(std::size_t piece, std::uint64_t reserved, std::uint64_t arrived) const;

    std::uint64_t size() const { return size_; }
    // Bytes the file holds of itself: kept ones and those written since.
    std::uint64_t HeldBytes() const { return heldBytes_; }
    bool Complete() const { return heldBytes_ == size_; }
    // The end of the bytes held without a gap from `from` on (`from` itself when there are none).
    std::uint64_t HeldFrom(std::uint64_t from) const;
    // The spans the file holds, in order, touching ones joined.
    std::vector<FileSpan> Held() const;

private:
    struct Piece {
        std::uint64_t first = 0;
        std::uint64_t next = 0;     // written up to here
        std::uint64_t writing = 0;  // reserved up to here (a write under way)
        std::uint64_t end = 0;
        std::uint64_t asked = 0;    // the end its stream's request asks for
        bool taken = false;         // a stream has it
        bool gone = false;          // given back to the piece before it
    };
    // The live piece that holds byte `at`.
    std::optional<std::size_t> PieceAt(std::uint64_t at) const;
    std::optional<std::size_t> FirstFree() const;
    std::optional<std::size_t> Widest() const;

    std::uint64_t size_;
    std::uint64_t leastSplit_;
    std::uint64_t run_;
    std::vector<Piece> pieces_;
    std::uint64_t heldBytes_ = 0;
    bool whole_ = false;
    bool shown_ = false;
    bool said_ = false;
    bool tried_ = false;    // the one split allowed before a range came back was made
    bool refused_ = false;
};

}  // namespace quorvel
