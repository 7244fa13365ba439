/*
 * Checks how a byte stream is cut into chunks, how the resulting index survives being written as
 * text and read back, and how manifest lines refer to such an index. IndexOf runs a
 * ChunkIndexBuilder over bytes in memory, and its result is the reference that
 * BuildChunkIndexOfFile must match from disk, with or without a pool. Header and ChunkLine
 * assemble index text by hand, so the parser can be handed faults at a known line. Several tests
 * fill an output argument with an odd value before the call, which shows whether a failure left it
 * alone or a success replaced it.
 */
#include "update/patch/chunk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/chunk_test_support.h"
#include "support/temp_dir.h"
#include "update/patch/chunk_index_line.h"
#include "update/manifest/manifest.h"
#include "util/thread_pool.h"

namespace quorvel {
namespace {

using test::Digest;
using test::RandomBytes;

// Sixty-four lower-case hex digits, the form the parsers here accept. Index text carries no file
// content to hash, so a digest in a parser case need not belong to any bytes.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// Feeds the bytes in order, `piece` at a time, with a shorter last piece; empty input skips the
// loop, so Finish then runs with no Update before it. Finish is checked with EXPECT because a
// googletest ASSERT returns without a value and cannot be used in a function that returns an
// index.
ChunkIndex IndexOf(std::string_view bytes, const ChunkParameters& parameters = kDefaultChunkParameters,
                   std::size_t piece = 1 << 20) {
    ChunkIndexBuilder builder(parameters);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        builder.Update(part.data(), part.size());
    }
    ChunkIndex index;
    EXPECT_TRUE(builder.Finish(index));
    return index;
}

// A valid header for a file of `size` bytes, at the default chunk sizes.
std::string Header(std::uint64_t size) {
    return "quorvel-chunks 1\ngear 16384 65536 262144\nfile " + std::to_string(size) + " " + kDigestB + "\n";
}

// The length is not checked here, so a case can ask for an illegal one, such as 0 or 262145.
std::string ChunkLine(std::uint64_t length, const std::string& digest = kDigestA) {
    return std::to_string(length) + " " + digest + "\n";
}

TEST(ChunkIndexBuilder, CutsWithinTheBoundsAndDigestsEveryChunk) {
    const std::string bytes = RandomBytes(6 * 1024 * 1024 + 123, 7);
    const ChunkIndex index = IndexOf(bytes);
    EXPECT_EQ(index.fileSize, bytes.size());
    EXPECT_EQ(index.fileSha256, Digest(bytes));
    ASSERT_GT(index.chunks.size(), 1u);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const ChunkRecord& chunk = index.chunks[i];
        // The last chunk ends where the file ends, so it alone may fall below the minimum; the
        // maximum holds for it too.
        if (i + 1 < index.chunks.size()) {
            EXPECT_GE(chunk.length, kDefaultChunkParameters.minSize) << i;
        }
        EXPECT_LE(chunk.length, kDefaultChunkParameters.maxSize) << i;
        // The index stores lengths, not offsets, so a chunk's place is the sum of the lengths
        // before it. A wrong length would also shift the slices hashed for the chunks that follow.
        EXPECT_EQ(chunk.sha256, Digest(std::string_view(bytes).substr(offset, chunk.length))) << i;
        offset += chunk.length;
    }
    // Together with the digests this shows that the chunks cover the stream without a gap or an
    // overlap.
    EXPECT_EQ(offset, bytes.size());
    // Most chunks near the average keep the index small and a changed region's cost low.
    const double mean = static_cast<double>(bytes.size()) / static_cast<double>(index.chunks.size());
    // For these 6,291,579 bytes the two limits allow between 65 and 128 chunks.
    EXPECT_GT(mean, 48.0 * 1024);
    EXPECT_LT(mean, 96.0 * 1024);
    // Compared in whole numbers to avoid rounding: the text may take at most 12,583 bytes here. A
    // chunk line with a five-digit length takes 71 bytes, so 128 of them need 9,088.
    EXPECT_LE(FormatChunkIndex(index).size() * 1000, bytes.size() * 2) << "index above 0.2 % of the file";
}

TEST(ChunkIndexBuilder, GivesTheSameIndexWhateverPiecesTheBytesArriveIn) {
    const std::string bytes = RandomBytes(1024 * 1024, 11);
    const ChunkIndex whole = IndexOf(bytes);
    // One byte at a time puts a call boundary at each position; 63 is one short of a SHA-256
    // block, so pieces and blocks drift apart; 16,385 is one more than the minimum chunk. State
    // that was lost or reset between Update calls would show up as a different index.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, std::size_t{16 * 1024 + 1}}) {
        EXPECT_EQ(IndexOf(bytes, kDefaultChunkParameters, piece), whole) << "pieces of " << piece;
    }
}

TEST(ChunkIndexBuilder, CutsEvenWhenTheContentGivesOneHashValue) {
    // Constant bytes give a constant hash, so every chunk ends at the same length: the minimum,
    // the average or the maximum, never beyond.
    const std::string bytes(3 * kDefaultChunkParameters.maxSize + 5, '\x5a');
    const ChunkIndex index = IndexOf(bytes);
    // The input is 786,437 bytes, so even cuts at the maximum of 262,144 give three full chunks
    // and one of 5 bytes. Smaller cuts only give more.
    ASSERT_GE(index.chunks.size(), 4u);
    const std::uint32_t length = index.chunks[0].length;
    EXPECT_TRUE(length == kDefaultChunkParameters.minSize || length == kDefaultChunkParameters.averageSize ||
                length == kDefaultChunkParameters.maxSize)
        << length;
    // The last chunk is left out, since it holds whatever remains.
    for (std::size_t i = 0; i + 1 < index.chunks.size(); ++i) EXPECT_EQ(index.chunks[i].length, length) << i;
}

TEST(ChunkIndexBuilder, AnInsertionMovesOnlyTheBoundariesNearIt) {
    const std::string old = RandomBytes(4 * 1024 * 1024, 23);
    std::string edited = old;
    // Inserted at offset 102,400, so there is old content on both sides: the chunks before it
    // should stay as they were, and the cutting should fall back into step some way after it.
    edited.insert(100 * 1024, RandomBytes(10 * 1024, 24));
    const ChunkIndex before = IndexOf(old);
    const ChunkIndex after = IndexOf(edited);
    std::uint64_t newBytes = 0;
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : after.chunks) {
        // Chunks are matched by length and digest alone, wherever they sit in the old file.
        // Content that merely moved by 10 KiB therefore does not count as new.
        if (std::find(before.chunks.begin(), before.chunks.end(), chunk) == before.chunks.end()) {
            newBytes += chunk.length;
            // A fixed-block scheme would cut everything after the insertion anew.
            EXPECT_LT(offset, 100 * 1024 + 2 * kDefaultChunkParameters.maxSize) << "chunks far after the insertion";
        }
        offset += chunk.length;
    }
    // The inserted random bytes must lie in chunks the old index lacks, hence at least 10,240. The
    // upper limit adds two maximum chunks for old bytes that share a chunk with the insertion or
    // come before the cuts fall into step: 10,240 + 524,288 = 534,528.
    EXPECT_GE(newBytes, 10 * 1024u);
    EXPECT_LE(newBytes, 10 * 1024 + 2 * kDefaultChunkParameters.maxSize);
}

TEST(ChunkIndexBuilder, EmptyStreamHasNoChunks) {
    const ChunkIndex index = IndexOf("");
    EXPECT_EQ(index.fileSize, 0u);
    EXPECT_TRUE(index.chunks.empty());
    EXPECT_EQ(index.fileSha256, Digest(""));
}

TEST(BuildChunkIndexOfFile, MatchesTheStreamAcrossItsSegmentsWithOrWithoutTheWholeDigestOnAnyPool) {
    test::TempDir dir;
    // Empty, within one segment, exactly one segment (4 MiB), and several with a chunk open at each
    // segment's end.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{700 * 1024}, std::size_t{4 << 20}, std::size_t{(9 << 20) + 123}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The size is part of the second argument, so the rounds do not simply reuse one another's
        // content. The last size is two full segments and a third of 1 MiB + 123 bytes.
        const std::string bytes = RandomBytes(size, 31 + size);
        test::WriteFileBytes(dir / L"Data.bin", bytes);
        const ChunkIndex stream = IndexOf(bytes);
        ChunkIndex index;
        std::string error;
        // No pool is passed here, so this covers the path on which the function has to manage by
        // itself.
        ASSERT_TRUE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, index, error)) << error;
        EXPECT_EQ(index, stream);

        ChunkIndex chunksOnly;
        ASSERT_TRUE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, chunksOnly, error,
                                          WholeFileDigest::Skip))
            << error;
        // The fields are compared one by one because the whole digest was skipped; comparing the
        // complete index with `stream` would fail on that field.
        EXPECT_EQ(chunksOnly.chunks, stream.chunks);
        EXPECT_EQ(chunksOnly.fileSize, stream.fileSize);
        EXPECT_EQ(chunksOnly.fileSha256, "");

        // On a run's pool of any size: with one thread the whole digest shares it with the chunks.
        for (const std::size_t threads : {1u, 2u, 3u}) {
            SCOPED_TRACE("pool of " + std::to_string(threads));
            // A new pool for each thread count, used for both calls below. The second call thus
            // also shows that the first left the pool usable.
            ThreadPool pool(threads);
            ChunkIndex pooled;
            ASSERT_TRUE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, pooled, error,
                                              WholeFileDigest::Compute, {}, &pool))
                << error;
            EXPECT_EQ(pooled, stream);
            ChunkIndex pooledChunks;
            ASSERT_TRUE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, pooledChunks, error,
                                              WholeFileDigest::Skip, {}, &pool))
                << error;
            EXPECT_EQ(pooledChunks.chunks, stream.chunks);
            // The build may not enlarge the caller's pool beyond the count it was made with.
            EXPECT_LE(pool.Threads(), threads);
        }
    }
}

TEST(BuildChunkIndexOfFile, ReportsAMissingFileAndSizesOutOfBounds) {
    test::TempDir dir;
    test::WriteFileBytes(dir / L"Data.bin", RandomBytes(1000, 3));
    ChunkIndex untouched;
    // A value no call here would produce from the 1,000-byte file, so the check at the end catches
    // a write to the output on either failure.
    untouched.fileSize = 77;
    std::string error;
    EXPECT_FALSE(BuildChunkIndexOfFile(dir / L"Missing.bin", kDefaultChunkParameters, untouched, error));
    EXPECT_EQ(error, "cannot be opened");
    // The file exists this time, so only the sizes can be refused: the minimum equals the average,
    // although the maximum is well above both.
    EXPECT_FALSE(BuildChunkIndexOfFile(dir / L"Data.bin", ChunkParameters{16384, 16384, 65536}, untouched, error));
    EXPECT_EQ(error, "chunk sizes out of bounds");
    EXPECT_EQ(untouched.fileSize, 77u);
}

TEST(BuildChunkIndexOfFile, StopsBetweenSegmentsWhenAsked) {
    test::TempDir dir;
    // At 4 MiB a segment this is four full segments and 1 MiB more, which is why at least four
    // questions are expected below.
    const std::string bytes = RandomBytes(17 << 20, 5);
    test::WriteFileBytes(dir / L"Data.bin", bytes);
    // Asked every few MiB: several times over the whole file, and not again once it said stop.
    int askedInAll = 0;
    ChunkIndex whole;
    std::string error;
    // The callback says stop only from its 1,001st call on. With 17 MiB that would take a question
    // about every 17 KiB, so in practice it just counts.
    ASSERT_TRUE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, whole, error,
                                      WholeFileDigest::Compute, [&] { return ++askedInAll > 1000; }))
        << error;
    EXPECT_EQ(whole, IndexOf(bytes, kDefaultChunkParameters));
    EXPECT_GE(askedInAll, 4);

    int asked = 0;
    ChunkIndex untouched;
    untouched.fileSize = 77;
    // The first question lets the work go on and the second stops it. A count of exactly 2 proves
    // that the callback was not asked again after it had answered true.
    EXPECT_FALSE(BuildChunkIndexOfFile(dir / L"Data.bin", kDefaultChunkParameters, untouched, error,
                                       WholeFileDigest::Skip, [&] { return ++asked >= 2; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(error, "stopped");
    EXPECT_EQ(untouched.fileSize, 77u);
}

TEST(ParseChunkIndex, ReadsBackWhatIsFormatted) {
    // A second set of sizes shows that the parameters are carried by the text, not filled in from
    // the defaults while reading.
    for (const ChunkParameters& parameters : {kDefaultChunkParameters, ChunkParameters{1024, 4096, 16384}}) {
        const ChunkIndex index = IndexOf(RandomBytes(900 * 1024, 41), parameters);
        ChunkIndex parsed;
        // Starts at 99 so that the 0 expected afterwards must have been written by the successful
        // parse.
        std::uint64_t badLine = 99;
        // The message parses once more to get a status to describe; googletest evaluates it only
        // when the assertion fails.
        ASSERT_EQ(ParseChunkIndex(FormatChunkIndex(index), parsed, badLine), ChunkIndexStatus::Ok)
            << DescribeChunkIndexStatus(ParseChunkIndex(FormatChunkIndex(index), parsed, badLine), badLine);
        EXPECT_EQ(parsed, index);
        EXPECT_EQ(badLine, 0u);
    }
}

// badLine counts from 1. It is 0 where the fault belongs to no single line: the text is too large,
// or the chunks end before the file does.
struct MalformedIndexCase {
    const char* name;
    std::string text;
    ChunkIndexStatus status;
    std::uint64_t badLine;
};
// googletest finds this through the namespace of the argument, so it has to stay beside the
// struct. Without it a failure would print the raw bytes of the case instead of its name.
void PrintTo(const MalformedIndexCase& c, std::ostream* out) { *out << c.name; }


class MalformedChunkIndex : public testing::TestWithParam<MalformedIndexCase> {};

TEST_P(MalformedChunkIndex, IsRefusedNamingTheFaultAndLeavesTheIndexUntouched) {
    const MalformedIndexCase& c = GetParam();
    ChunkIndex index;
    index.fileSize = 12345;
    // The complete index is compared, not only fileSize, so chunks read before the faulty line
    // must not leak into the output either.
    const ChunkIndex before = index;
    std::uint64_t badLine = 99;
    EXPECT_EQ(ParseChunkIndex(c.text, index, badLine), c.status) << DescribeChunkIndexStatus(c.status, badLine);
    EXPECT_EQ(badLine, c.badLine);
    EXPECT_EQ(index, before);
}

// A legal chunk in any position: 65,536 lies between the minimum and the maximum of Header. It is
// built from kDigestA, which must stay defined above it, since globals of one source file are
// initialised in order.
const std::string kFull = ChunkLine(65536);
const std::string kBareHeader = "quorvel-chunks 1\ngear 16384 65536 262144\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedChunkIndex,
    testing::Values(
        MalformedIndexCase{"Empty", "", ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"OtherFile", "path|1|" + kDigestA + "\n", ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"ByteOrderMark", "\xEF\xBB\xBF" + Header(0), ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"CarriageReturns", "quorvel-chunks 1\r\n", ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"VersionZero", "quorvel-chunks 0\n", ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"VersionLeadingZero", "quorvel-chunks 01\n", ChunkIndexStatus::NotAnIndex, 1},
        MalformedIndexCase{"LaterVersion", "quorvel-chunks 2\nwhatever comes\n", ChunkIndexStatus::UnsupportedVersion, 1},
        MalformedIndexCase{"NoGearLine", "quorvel-chunks 1\n", ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"OtherHash", "quorvel-chunks 1\nrabin 16384 65536 262144\n", ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"AverageAboveMaximum", "quorvel-chunks 1\ngear 16384 524288 262144\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"MinimumAboveAverage", "quorvel-chunks 1\ngear 131072 65536 262144\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"MinimumTooSmall", "quorvel-chunks 1\ngear 16 64 256\n", ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"MaximumTooLarge", "quorvel-chunks 1\ngear 16384 65536 4294967296\n",
                           ChunkIndexStatus::BadParameters, 2},
        // Sizes the chunker could cut but no writer of this version uses: tiny chunks would make a
        // player's copy into millions of records.
        MalformedIndexCase{"TinyChunks", "quorvel-chunks 1\ngear 256 512 1024\n", ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"MinimumBelowTheMargin", "quorvel-chunks 1\ngear 1023 65536 262144\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"AverageBelowTheMargin", "quorvel-chunks 1\ngear 1024 4095 262144\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"MaximumAboveTheMargin", "quorvel-chunks 1\ngear 16384 65536 1048577\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"EightMiBChunks", "quorvel-chunks 1\ngear 2097152 4194304 8388608\n",
                           ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"TwoBlanks", "quorvel-chunks 1\ngear 16384  65536 262144\n", ChunkIndexStatus::BadParameters, 2},
        MalformedIndexCase{"NoFileLine", kBareHeader, ChunkIndexStatus::BadFileLine, 3},
        MalformedIndexCase{"FileDigestUpperCase", kBareHeader + "file 5 " + std::string(64, 'A') + "\n",
                           ChunkIndexStatus::BadFileLine, 3},
        MalformedIndexCase{"FileDigestShort", kBareHeader + "file 5 " + std::string(63, 'a') + "\n",
                           ChunkIndexStatus::BadFileLine, 3},
        MalformedIndexCase{"FileSizeNegative", kBareHeader + "file -5 " + kDigestA + "\n", ChunkIndexStatus::BadFileLine, 3},
        MalformedIndexCase{"FileSizeOverflows", kBareHeader + "file 18446744073709551616 " + kDigestA + "\n",
                           ChunkIndexStatus::BadFileLine, 3},
        MalformedIndexCase{"ChunkWithoutDigest", Header(65536) + "65536\n", ChunkIndexStatus::BadChunkLine, 4},
        MalformedIndexCase{"ChunkTrailingBlank", Header(65536) + "65536 " + kDigestA + " \n",
                           ChunkIndexStatus::BadChunkLine, 4},
        MalformedIndexCase{"ChunkLengthNotDecimal", Header(65536) + "0x10000 " + kDigestA + "\n",
                           ChunkIndexStatus::BadChunkLine, 4},
        MalformedIndexCase{"BlankLine", Header(65536) + "\n" + kFull, ChunkIndexStatus::BadChunkLine, 4},
        MalformedIndexCase{"LastLineUnended", Header(65536) + kFull.substr(0, kFull.size() - 1),
                           ChunkIndexStatus::BadChunkLine, 4},
        MalformedIndexCase{"ChunkEmpty", Header(65536) + ChunkLine(0) + kFull, ChunkIndexStatus::ChunkOutOfBounds, 4},
        MalformedIndexCase{"ChunkAboveMaximum", Header(262145) + ChunkLine(262145), ChunkIndexStatus::ChunkOutOfBounds, 4},
        MalformedIndexCase{"ShortChunkNotLast", Header(65536 + 100) + ChunkLine(100) + kFull,
                           ChunkIndexStatus::ChunkOutOfBounds, 4},
        MalformedIndexCase{"ChunksBeyondFile", Header(65536) + kFull + kFull, ChunkIndexStatus::SizesDoNotAddUp, 5},
        MalformedIndexCase{"ChunksShortOfFile", Header(3 * 65536) + kFull + kFull, ChunkIndexStatus::SizesDoNotAddUp, 0},
        MalformedIndexCase{"NoChunksForBytes", Header(1), ChunkIndexStatus::SizesDoNotAddUp, 0},
        MalformedIndexCase{"TooLarge", Header(0) + std::string(kMaxChunkIndexBytes, 'x'), ChunkIndexStatus::TooLarge, 0}),
    test::CaseName{});

TEST(ParseChunkIndex, TakesChunkSizesUpToTheEdgesOfTheMargin) {
    // The accepting side of the cases just above that refuse 1023, 4095 and 1048577. The indexes
    // describe an empty file, so no chunk line is needed and only the sizes can decide.
    for (const ChunkParameters& parameters : {kSmallestIndexChunks, kDefaultChunkParameters, kLargestIndexChunks}) {
        ChunkIndex index;
        index.parameters = parameters;
        index.fileSize = 0;
        index.fileSha256 = std::string(64, 'a');
        ChunkIndex read;
        std::uint64_t badLine = 0;
        EXPECT_EQ(ParseChunkIndex(FormatChunkIndex(index), read, badLine), ChunkIndexStatus::Ok)
            << parameters.minSize << " " << parameters.averageSize << " " << parameters.maxSize;
    }
}

TEST(ParseChunkIndex, TakesAShortLastChunkAndAnEmptyFile) {
    ChunkIndex index;
    std::uint64_t badLine = 0;
    // The same two lengths as in ShortChunkNotLast, now the other way round: 100 bytes are below
    // the minimum of 16,384 and allowed because nothing follows.
    ASSERT_EQ(ParseChunkIndex(Header(65536 + 100) + kFull + ChunkLine(100, kDigestB), index, badLine),
              ChunkIndexStatus::Ok);
    ASSERT_EQ(index.chunks.size(), 2u);
    EXPECT_EQ(index.chunks[1], (ChunkRecord{100, kDigestB}));
    EXPECT_EQ(index.fileSha256, kDigestB);

    // Reads into the index that still holds two chunks, so a parse that appended instead of
    // replacing would fail here.
    ASSERT_EQ(ParseChunkIndex(Header(0), index, badLine), ChunkIndexStatus::Ok);
    EXPECT_EQ(index.fileSize, 0u);
    EXPECT_TRUE(index.chunks.empty());
}

// A refused manifest expects an empty list, also when some of its lines were good.
struct IndexLineCase {
    const char* name;
    std::string manifest;
    bool ok;
    std::vector<ChunkIndexReference> references;
};
void PrintTo(const IndexLineCase& c, std::ostream* out) { *out << c.name; }


class ChunkIndexLines : public testing::TestWithParam<IndexLineCase> {};

TEST_P(ChunkIndexLines, AreReadOrRefusedAsAWhole) {
    const IndexLineCase& c = GetParam();
    // Starts with an entry found in no manifest. It has to be gone after success and after
    // refusal, so a caller never sees references from an earlier read.
    std::vector<ChunkIndexReference> references{{"stale", 1, kDigestA}};
    std::string error;
    EXPECT_EQ(ReadChunkIndexLines(c.manifest, references, error), c.ok) << error;
    EXPECT_EQ(references, c.references);
    EXPECT_EQ(error.empty(), c.ok) << error;
}

// An ordinary manifest entry, which must neither be taken for a chunk index reference nor stop the
// reading.
const std::string kFileLine = "Data/Main.pak|5000000|" + kDigestA + "\n";

// NoBlankCarriageReturnAndMark puts a byte order mark in front, leaves out the blank after the
// colon and ends the line with CR LF; its path comes back with backslash and blank unchanged.
// SizeAboveCap is one byte over kMaxChunkIndexBytes. In SamePathTwice each line is valid alone,
// yet the repeated path refuses both, even though sizes and digests differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkIndexLines,
    testing::Values(
        IndexLineCase{"None", kFileLine + "# a note\n", true, {}},
        IndexLineCase{"AsWritten", kFileLine + FormatChunkIndexLine({"Data/Main.pak", 820, kDigestB}), true,
                      {{"Data/Main.pak", 820, kDigestB}}},
        IndexLineCase{"NoBlankCarriageReturnAndMark",
                      "\xEF\xBB\xBF#quorvel-chunks:Data\\A B.pak|75|" + kDigestB + "\r\n" + kFileLine, true,
                      {{"Data\\A B.pak", 75, kDigestB}}},
        IndexLineCase{"Two",
                      FormatChunkIndexLine({"A.pak", 100, kDigestA}) + FormatChunkIndexLine({"B.pak", 200, kDigestB}),
                      true, {{"A.pak", 100, kDigestA}, {"B.pak", 200, kDigestB}}},
        IndexLineCase{"MissingDigest", "#quorvel-chunks: A.pak|100\n", false, {}},
        IndexLineCase{"EmptyPath", "#quorvel-chunks: |100|" + kDigestA + "\n", false, {}},
        IndexLineCase{"ZeroSize", "#quorvel-chunks: A.pak|0|" + kDigestA + "\n", false, {}},
        IndexLineCase{"SizeAboveCap", "#quorvel-chunks: A.pak|" + std::to_string(kMaxChunkIndexBytes + 1) + "|" +
                                          kDigestA + "\n", false, {}},
        IndexLineCase{"UpperCaseDigest", "#quorvel-chunks: A.pak|100|" + std::string(64, 'A') + "\n", false, {}},
        IndexLineCase{"SamePathTwice",
                      FormatChunkIndexLine({"A.pak", 100, kDigestA}) + FormatChunkIndexLine({"A.pak", 200, kDigestB}),
                      false, {}}),
    test::CaseName{});

TEST(ChunkIndexLines, AreSkippedByTheManifestParser) {
    // The reference stands before the file line, so the manifest parser has to get past it to find
    // its one entry.
    const std::string manifest = FormatChunkIndexLine({"Data/Main.pak", 820, kDigestB}) + kFileLine;
    ManifestEntries entries;
    std::wstring error;
    ASSERT_TRUE(ParseManifest(manifest, std::filesystem::path(L"C:\\Client"), entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, L"Data/Main.pak");
}

}  // namespace
}  // namespace quorvel
