// The map of a file fetched as ranged pieces: which piece a new stream gets, where a split falls,
// when a stream must stop short, what a refused range gives back, and which bytes the file holds.
#include "update/piece_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/case_name.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kKiB = 1024;

// What the first streams of a fresh or resumed file get, before any byte comes.
struct FirstTakes {
    const char* name;
    std::uint64_t size;
    std::vector<FileSpan> held;
    std::uint64_t most;
    std::uint64_t leastSplit;
    bool rangesShown;             // a range came back as asked before the first Take
    std::vector<FileSpan> taken;  // in the order Take hands them out, until it has none
    bool firstWhole;
};
void PrintTo(const FirstTakes& value, std::ostream* out) { *out << value.name; }

class PieceMapFirstTakes : public testing::TestWithParam<FirstTakes> {};

TEST_P(PieceMapFirstTakes, HandOutTheMissingPiecesInOrderThenBackHalves) {
    const FirstTakes& c = GetParam();
    PieceMap map(c.size, c.held, c.most, c.leastSplit);
    if (c.rangesShown) map.RangesShown();
    std::vector<FileSpan> taken;
    std::optional<bool> firstWhole;
    while (const std::optional<PieceMap::Claim> claim = map.Take()) {
        if (!firstWhole) firstWhole = claim->whole;
        taken.push_back(FileSpan{claim->first, claim->end});
        ASSERT_LT(taken.size(), 32u) << "Take never runs dry";
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(firstWhole.value_or(false), c.firstWhole);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceMapFirstTakes,
    testing::Values(
        // One piece asked for whole; no split before the server is known to answer ranges.
        FirstTakes{"SmallFileIsOneWholePiece", 1000 * kKiB, {}, 4096 * kKiB, 64 * kKiB, false, {{0, 1000 * kKiB}}, true},
        FirstTakes{"AboveTheMostThePiecesAreCutAtItsMultiples",
                   2500 * kKiB,
                   {},
                   1024 * kKiB,
                   1024 * kKiB,
                   true,
                   {{0, 1024 * kKiB}, {1024 * kKiB, 2048 * kKiB}, {2048 * kKiB, 2500 * kKiB}},
                   false},
        // Then the widest pieces are halved, on a page boundary, while both halves keep the least.
        FirstTakes{"ThenTheWidestPiecesAreHalved",
                   2048 * kKiB,
                   {},
                   1024 * kKiB,
                   256 * kKiB,
                   true,
                   {{0, 1024 * kKiB}, {1024 * kKiB, 2048 * kKiB}, {512 * kKiB, 1024 * kKiB},
                    {1536 * kKiB, 2048 * kKiB}, {256 * kKiB, 512 * kKiB}, {1280 * kKiB, 1536 * kKiB},
                    {768 * kKiB, 1024 * kKiB}, {1792 * kKiB, 2048 * kKiB}},
                   false},
        FirstTakes{"AnUnevenSplitFallsOnAPage",
                   2 * (1000 * kKiB + 100),
                   {},
                   1000 * kKiB + 100,
                   400 * kKiB,
                   true,
                   {{0, 1024100}, {1024100, 2048200}, {516096, 1024100}, {1540096, 2048200}},
                   false},
        // Held spans are not asked for; the gaps between them are, each cut at the most.
        FirstTakes{"HeldSpansAreLeftOut",
                   3000 * kKiB,
                   {{0, 300 * kKiB}, {1100 * kKiB, 1200 * kKiB}},
                   1024 * kKiB,
                   1024 * kKiB,
                   true,
                   {{300 * kKiB, 1024 * kKiB}, {1024 * kKiB, 1100 * kKiB}, {1200 * kKiB, 2048 * kKiB},
                    {2048 * kKiB, 3000 * kKiB}},
                   false},
        FirstTakes{"SpansOutOfOrderOrPastTheEndAreIgnored",
                   1000 * kKiB,
                   {{500 * kKiB, 600 * kKiB}, {100 * kKiB, 200 * kKiB}, {900 * kKiB, 1200 * kKiB}},
                   4096 * kKiB,
                   1024 * kKiB,
                   true,
                   {{0, 500 * kKiB}, {600 * kKiB, 1000 * kKiB}},
                   false},
        FirstTakes{"AllHeldLeavesNothing", 1000 * kKiB, {{0, 1000 * kKiB}}, 4096 * kKiB, 64 * kKiB, true, {}, false},
        // Before any range came back as asked, the missing pieces go out but none is split.
        FirstTakes{"NoSplitBeforeARangeCameBack",
                   2048 * kKiB,
                   {},
                   1024 * kKiB,
                   256 * kKiB,
                   false,
                   {{0, 1024 * kKiB}, {1024 * kKiB, 2048 * kKiB}},
                   false}),
    quorvel::test::CaseName());

// A whole answer that says the server serves ranges allows one split, to try them; more follow only
// once a range came back as asked.
TEST(PieceMap, AWholePieceIsSplitOnceToTryRangesThenAsRangesComeBack) {
    PieceMap map(1024 * kKiB, {}, 4096 * kKiB, 64 * kKiB);
    const std::optional<PieceMap::Claim> whole = map.Take();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->whole);
    EXPECT_FALSE(map.CanTake());
    map.RangesSaid();
    ASSERT_TRUE(map.CanTake());
    const std::optional<PieceMap::Claim> half = map.Take();
    ASSERT_TRUE(half);
    EXPECT_FALSE(half->whole);
    EXPECT_EQ(FileSpan(half->first, half->end), FileSpan(512 * kKiB, 1024 * kKiB));
    EXPECT_EQ(map.End(whole->piece), 512 * kKiB);
    EXPECT_FALSE(map.CanTake()) << "the try is out";
    map.RangesShown();
    const std::optional<PieceMap::Claim> quarter = map.Take();
    ASSERT_TRUE(quarter);
    EXPECT_EQ(FileSpan(quarter->first, quarter->end), FileSpan(256 * kKiB, 512 * kKiB));
}

// A piece with more than two runs to come keeps one run for its stream; the rest goes out a run at a
// time in file order (the last run takes the odd end), so the file fills from its start. Then the
// widest is halved.
TEST(PieceMap, ALongPieceIsCutIntoRunsTakenInFileOrder) {
    constexpr std::uint64_t kLeast = 64 * kKiB;
    constexpr std::uint64_t kRun = kLeast * kRunsPerLeastSplit;
    PieceMap map(5 * kRun + 1000, {}, 64 * kRun, kLeast);
    const PieceMap::Claim owner = *map.Take();
    ASSERT_TRUE(owner.whole);
    map.RangesShown();
    map.Wrote(owner.piece, map.Reserve(owner.piece, 100));
    std::vector<FileSpan> taken;
    for (int i = 0; i < 4; ++i) {
        const std::optional<PieceMap::Claim> claim = map.Take();
        ASSERT_TRUE(claim);
        taken.push_back(FileSpan{claim->first, claim->end});
    }
    // One run from where the owner stands, rounded up to a page.
    const std::uint64_t cut = (100 + kRun + kSplitAlignBytes - 1) / kSplitAlignBytes * kSplitAlignBytes;
    EXPECT_EQ(map.End(owner.piece), cut);
    const std::uint64_t half = cut + 2 * kRun + (5 * kRun + 1000 - cut - 2 * kRun) / 2;
    const std::uint64_t halfOnAPage = (half + kSplitAlignBytes - 1) / kSplitAlignBytes * kSplitAlignBytes;
    EXPECT_EQ(taken, (std::vector<FileSpan>{{cut, cut + kRun},
                                            {cut + kRun, cut + 2 * kRun},
                                            {cut + 2 * kRun, 5 * kRun + 1000},
                                            {halfOnAPage, 5 * kRun + 1000}}));
}

// Missing bytes of a file that needs ranges anyway go out in runs from the start.
TEST(PieceMap, TheMissingBytesOfARangedFileAreCutInRuns) {
    constexpr std::uint64_t kLeast = 64 * kKiB;
    constexpr std::uint64_t kRun = kLeast * kRunsPerLeastSplit;
    PieceMap map(3 * kRun, {{0, 100}}, 64 * kRun, kLeast);
    std::vector<FileSpan> taken;
    for (int i = 0; i < 3; ++i) {
        const std::optional<PieceMap::Claim> claim = map.Take();
        ASSERT_TRUE(claim);
        EXPECT_FALSE(claim->whole);
        taken.push_back(FileSpan{claim->first, claim->end});
    }
    EXPECT_EQ(taken, (std::vector<FileSpan>{{100, kRun}, {kRun, 2 * kRun}, {2 * kRun, 3 * kRun}}));
}

// A split takes what the stream of the piece has not yet reserved, so a write under way is never
// cut; the stream then learns to stop where its piece now ends.
TEST(PieceMap, AStreamStopsWhereTheSplitEndedItsPiece) {
    PieceMap map(1024 * kKiB, {}, 4096 * kKiB, 64 * kKiB);
    const PieceMap::Claim owner = *map.Take();
    map.RangesShown();
    map.Asking(owner.piece, 1024 * kKiB);
    map.Wrote(owner.piece, map.Reserve(owner.piece, 100 * kKiB));
    EXPECT_FALSE(map.StopsShort(owner.piece, 100 * kKiB, 100 * kKiB));
    ASSERT_EQ(map.Reserve(owner.piece, 200 * kKiB), 200 * kKiB);
    // Half of what is not reserved: from 300 KiB on, rounded up to a page.
    const PieceMap::Claim thief = *map.Take();
    EXPECT_EQ(thief.first, 664 * kKiB);
    map.Wrote(owner.piece, 200 * kKiB);
    // The next read straddles the split: only the bytes before it are the owner's.
    const std::uint64_t own = map.Reserve(owner.piece, 400 * kKiB);
    EXPECT_EQ(own, 364 * kKiB);
    map.Wrote(owner.piece, own);
    EXPECT_TRUE(map.StopsShort(owner.piece, own, 400 * kKiB));
    EXPECT_EQ(map.HeldBytes(), 664 * kKiB);
    EXPECT_EQ(map.HeldFrom(0), 664 * kKiB);
}

TEST(PieceMap, NoSplitLeavesLessThanTheLeastToEitherSide) {
    PieceMap map(1024 * kKiB, {}, 4096 * kKiB, 300 * kKiB);
    const PieceMap::Claim owner = *map.Take();
    map.RangesShown();
    map.Wrote(owner.piece, map.Reserve(owner.piece, 500 * kKiB));
    EXPECT_FALSE(map.CanTake()) << "524 KiB left is less than two least splits";
    EXPECT_FALSE(map.Take());
}

// A refused range goes back to the piece before it when that one's request covers it; after that,
// nothing is split again. Otherwise the file needs another way.
TEST(PieceMap, ARefusedRangeRejoinsThePieceWhoseRequestCoversIt) {
    struct Case {
        const char* name;
        std::uint64_t ownerAsks;  // the end the owner's request asks for
        bool thiefWroteFirst;
        bool givenBack;
    };
    const Case cases[] = {
        {"the owner asked for the whole file", 1024 * kKiB, false, true},
        {"the owner asked only for its own half", 512 * kKiB, false, false},
        {"bytes of the range came already", 1024 * kKiB, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PieceMap map(1024 * kKiB, {}, 4096 * kKiB, 64 * kKiB);
        const PieceMap::Claim owner = *map.Take();
        map.RangesShown();
        map.Asking(owner.piece, c.ownerAsks);
        const PieceMap::Claim thief = *map.Take();
        if (c.thiefWroteFirst) map.Wrote(thief.piece, map.Reserve(thief.piece, kKiB));
        EXPECT_EQ(map.GiveBack(thief.piece), c.givenBack);
        if (c.givenBack) {
            EXPECT_EQ(map.End(owner.piece), 1024 * kKiB);
            EXPECT_FALSE(map.SplitsAllowed());
            EXPECT_FALSE(map.CanTake());
        }
    }
}

TEST(PieceMap, HeldSpansJoinAcrossPiecesAndKeepTheirGaps) {
    PieceMap map(4096 * kKiB, {{0, 100 * kKiB}}, 1024 * kKiB, 1024 * kKiB);
    std::vector<PieceMap::Claim> claims;
    while (const std::optional<PieceMap::Claim> claim = map.Take()) claims.push_back(*claim);
    ASSERT_EQ(claims.size(), 4u);
    // The first piece complete, the third half written, the fourth not at all.
    map.Wrote(claims[0].piece, map.Reserve(claims[0].piece, 924 * kKiB));
    map.Wrote(claims[2].piece, map.Reserve(claims[2].piece, 512 * kKiB));
    map.Wrote(claims[1].piece, map.Reserve(claims[1].piece, 10 * kKiB));
    EXPECT_EQ(map.Held(), (std::vector<FileSpan>{{0, 1034 * kKiB}, {2048 * kKiB, 2560 * kKiB}}));
    EXPECT_EQ(map.HeldFrom(0), 1034 * kKiB);
    EXPECT_EQ(map.HeldFrom(2048 * kKiB), 2560 * kKiB);
    EXPECT_EQ(map.HeldFrom(3000 * kKiB), 3000 * kKiB);
    EXPECT_EQ(map.HeldBytes(), 1546 * kKiB);
    EXPECT_FALSE(map.Complete());
}

}  // namespace
}  // namespace quorvel
