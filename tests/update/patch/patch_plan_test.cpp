#include "update/patch/patch_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/chunk_test_support.h"

namespace quorvel {
namespace {

using test::IndexOf;
using test::kSmallChunks;
using test::RandomBytes;

std::string RandomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The local files of a patch: their bytes, and whether each is the download file rebuilt in place.
struct LocalFile {
    std::string bytes;
    bool inPlace = false;
};

std::vector<ChunkIndex> IndexesOf(const std::vector<LocalFile>& files, const ChunkParameters& parameters) {
    std::vector<ChunkIndex> indexes;
    for (const LocalFile& file : files) indexes.push_back(IndexOf(file.bytes, parameters));
    return indexes;
}

std::vector<PatchSource> Sources(const std::vector<LocalFile>& files, const std::vector<ChunkIndex>& indexes) {
    std::vector<PatchSource> sources;
    for (std::size_t i = 0; i < files.size(); ++i) sources.push_back({&indexes[i], files[i].inPlace});
    return sources;
}

// Rebuilds the new file as the run will: into the download file as it was left (the in-place
// source, or nothing), writing each operation at its offset: copies from the local files' bytes,
// fetched ranges from the served bytes, checked chunk by chunk as they arrive in pieces of random
// size. The kept parts must still hold their bytes when the last write is done.
std::string Rebuild(const PatchPlan& plan, const ChunkIndex& remote, const std::vector<LocalFile>& files,
                    const std::string& served, std::mt19937_64& random) {
    std::string download;
    for (const LocalFile& file : files) {
        if (file.inPlace) download = file.bytes;
    }
    const auto writeAt = [&](std::uint64_t offset, const std::string& bytes) {
        if (download.size() < offset + bytes.size()) download.resize(offset + bytes.size(), '\0');
        download.replace(offset, bytes.size(), bytes);
    };
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step == PatchStep::Fetch) {
            const std::string body = served.substr(operation.targetOffset, operation.length);
            FetchedRangeCheck check(remote, operation);
            for (std::size_t at = 0; at < body.size();) {
                const std::size_t piece = std::min<std::size_t>(body.size() - at, 1 + random() % 20000);
                EXPECT_TRUE(check.Update(body.data() + at, piece));
                at += piece;
            }
            EXPECT_TRUE(check.Complete());
            writeAt(operation.targetOffset, body);
            continue;
        }
        EXPECT_LT(operation.source, files.size());
        if (operation.source >= files.size()) return {};
        const LocalFile& file = files[operation.source];
        EXPECT_EQ(file.inPlace, operation.step == PatchStep::KeepInPlace);
        EXPECT_LE(operation.sourceOffset + operation.length, file.bytes.size());
        if (operation.step == PatchStep::CopyLocal) {
            writeAt(operation.targetOffset, file.bytes.substr(operation.sourceOffset, operation.length));
        } else {
            EXPECT_EQ(operation.sourceOffset, operation.targetOffset);
        }
    }
    download.resize(remote.fileSize);
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step != PatchStep::KeepInPlace) continue;
        EXPECT_EQ(download.compare(operation.targetOffset, operation.length, served, operation.targetOffset,
                                   operation.length),
                  0)
            << "kept bytes overwritten at " << operation.targetOffset;
    }
    return download;
}

// What every plan must be: the file covered once in order, fetched bytes counted, adjacent fetches
// joined up to the range limit, nothing fetched that a source holds (a download file only where it
// sits) and nothing copied or kept that it lacks.
void ExpectSoundPlan(const PatchPlan& plan, const ChunkIndex& remote, const std::vector<LocalFile>& files,
                     const std::vector<ChunkIndex>& indexes, std::uint64_t maxFetchBytes = kMaxFetchRangeBytes) {
    std::set<std::pair<std::string, std::uint32_t>> movable;
    std::set<std::tuple<std::uint64_t, std::string, std::uint32_t>> inPlace;
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::uint64_t offset = 0;
        for (const ChunkRecord& chunk : indexes[f].chunks) {
            if (files[f].inPlace) {
                inPlace.insert({offset, chunk.sha256, chunk.length});
            } else {
                movable.insert({chunk.sha256, chunk.length});
            }
            offset += chunk.length;
        }
    }
    std::size_t nextChunk = 0;
    std::uint64_t offset = 0;
    std::uint64_t fetched = 0;
    std::size_t fetches = 0;
    const PatchOperation* previous = nullptr;
    for (const PatchOperation& operation : plan.operations) {
        EXPECT_EQ(operation.firstChunk, nextChunk);
        EXPECT_EQ(operation.targetOffset, offset);
        ASSERT_GT(operation.chunkCount, 0u);
        ASSERT_LE(operation.firstChunk + operation.chunkCount, remote.chunks.size());
        std::uint64_t length = 0;
        for (std::size_t i = operation.firstChunk; i < operation.firstChunk + operation.chunkCount; ++i) {
            const ChunkRecord& chunk = remote.chunks[i];
            const bool kept = inPlace.count({offset + length, chunk.sha256, chunk.length}) > 0;
            const bool copied = !kept && movable.count({chunk.sha256, chunk.length}) > 0;
            const PatchStep expected = kept ? PatchStep::KeepInPlace : copied ? PatchStep::CopyLocal : PatchStep::Fetch;
            EXPECT_EQ(operation.step, expected) << "chunk " << i;
            length += chunk.length;
        }
        EXPECT_EQ(operation.length, length);
        if (operation.step == PatchStep::Fetch) {
            fetched += length;
            ++fetches;
            EXPECT_TRUE(length <= maxFetchBytes || operation.chunkCount == 1);
            if (previous && previous->step == PatchStep::Fetch) {
                EXPECT_GT(previous->length + remote.chunks[operation.firstChunk].length, maxFetchBytes)
                    << "adjacent fetches left apart";
            }
        }
        nextChunk += operation.chunkCount;
        offset += length;
        previous = &operation;
    }
    EXPECT_EQ(nextChunk, remote.chunks.size());
    EXPECT_EQ(offset, remote.fileSize);
    EXPECT_EQ(plan.fetchBytes, fetched);
    EXPECT_EQ(plan.fetchCount, fetches);
    EXPECT_EQ(plan.fetchBytes + plan.reusedBytes, remote.fileSize);
}

// Random overwrites, insertions, deletions, moves and copies of up to `longest` bytes each.
std::string Edit(std::string bytes, std::mt19937_64& random, std::size_t edits, std::size_t longest) {
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
        const std::size_t length = 1 + random() % longest;
        switch (random() % 5) {
        case 0: bytes.replace(at, std::min(length, bytes.size() - at), RandomBytes(random, length)); break;
        case 1: bytes.insert(at, RandomBytes(random, length)); break;
        case 2: bytes.erase(at, length); break;
        case 3: {  // a block moved elsewhere, as an archive rewritten in another order
            const std::string block = bytes.substr(at, length);
            bytes.erase(at, length);
            bytes.insert(bytes.empty() ? 0 : random() % bytes.size(), block);
            break;
        }
        default: bytes.insert(bytes.empty() ? 0 : random() % bytes.size(), bytes.substr(at, length)); break;
        }
    }
    return bytes;
}

// Whole chunks swapped with their neighbours. A boundary depends only on the bytes since the last
// one, so the result is cut into the same chunks, now side by side in another order: copies from
// the old file that follow each other in the new one but not in the old.
std::string SwapWholeChunks(const std::string& bytes, const ChunkParameters& parameters, std::mt19937_64& random) {
    std::vector<std::string> chunks;
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : IndexOf(bytes, parameters).chunks) {
        chunks.push_back(bytes.substr(offset, chunk.length));
        offset += chunk.length;
    }
    // The last chunk may be short and may not move inside.
    for (std::size_t i = 0; i + 2 < chunks.size(); ++i) {
        if (random() % 4 == 0) std::swap(chunks[i], chunks[i + 1]);
    }
    std::string swapped;
    for (const std::string& chunk : chunks) swapped += chunk;
    return swapped;
}

struct RandomPatchCase {
    const char* name;
    ChunkParameters parameters;
    std::size_t largestFile;
    int rounds;
    std::uint64_t firstSeed;
};
void PrintTo(const RandomPatchCase& c, std::ostream* out) { *out << c.name; }


class RandomPatch : public testing::TestWithParam<RandomPatchCase> {};

TEST_P(RandomPatch, RebuildsExactlyTheNewFileFromOldCopyLeftoverAndRanges) {
    const RandomPatchCase& c = GetParam();
    for (int round = 0; round < c.rounds; ++round) {
        const std::uint64_t seed = c.firstSeed + static_cast<std::uint64_t>(round);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        const std::string old = RandomBytes(random, random() % c.largestFile);
        std::string changed = Edit(old, random, 1 + random() % 8, 4 * c.parameters.averageSize);
        if (random() % 3 == 0) changed = SwapWholeChunks(changed, c.parameters, random);

        std::vector<LocalFile> files;
        if (random() % 5 != 0) files.push_back({old, false});
        // A download an earlier run left behind: the new file's first part, maybe with a torn end
        // or a hole where parallel ranges had not arrived.
        if (random() % 3 == 0) {
            std::string leftover = changed.substr(0, changed.empty() ? 0 : random() % changed.size());
            if (!leftover.empty() && random() % 2 == 0) leftover.back() ^= 0x01;
            if (leftover.size() > 2 && random() % 2 == 0) {
                const std::size_t at = random() % (leftover.size() / 2);
                std::fill_n(leftover.begin() + static_cast<std::ptrdiff_t>(at), leftover.size() / 4, '\0');
            }
            files.push_back({leftover, true});
        }
        const std::vector<ChunkIndex> indexes = IndexesOf(files, c.parameters);

        const ChunkIndex remote = IndexOf(changed, c.parameters);
        const std::uint64_t maxFetch = random() % 2 == 0 ? kMaxFetchRangeBytes : 8 * c.parameters.averageSize;
        const PatchPlan plan = MakePatchPlan(remote, Sources(files, indexes), maxFetch);
        ExpectSoundPlan(plan, remote, files, indexes, maxFetch);
        const std::string rebuilt = Rebuild(plan, remote, files, changed, random);
        ASSERT_EQ(rebuilt.size(), changed.size());
        ASSERT_TRUE(rebuilt == changed) << "rebuilt bytes differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomPatch,
                         testing::Values(RandomPatchCase{"SmallChunks", kSmallChunks, 512 * 1024, 60, 1000},
                                         RandomPatchCase{"DefaultChunks", kDefaultChunkParameters, 6 * 1024 * 1024, 6,
                                                         2000}),
                         test::CaseName{});

TEST(MakePatchPlan, FetchesAboutWhatChangedInABigArchive) {
    // Three overwritten 64 KiB regions, 10 KiB inserted near the start, 1 MiB appended.
    std::mt19937_64 random(77);
    const std::string old = RandomBytes(random, 16 * 1024 * 1024);
    std::string changed = old;
    for (const std::size_t at : {3u << 20, 7u << 20, 12u << 20}) changed.replace(at, 65536, RandomBytes(random, 65536));
    changed.insert(200 * 1024, RandomBytes(random, 10 * 1024));
    changed += RandomBytes(random, 1024 * 1024);

    const ChunkIndex remote = IndexOf(changed, kDefaultChunkParameters);
    const std::vector<LocalFile> files{{old, false}};
    const std::vector<ChunkIndex> indexes = IndexesOf(files, kDefaultChunkParameters);
    const PatchPlan plan = MakePatchPlan(remote, Sources(files, indexes));
    ExpectSoundPlan(plan, remote, files, indexes);
    const std::uint64_t changedBytes = 3 * 65536 + 10 * 1024 + 1024 * 1024;
    EXPECT_GE(plan.fetchBytes, changedBytes);
    // The same changes in a 128 MiB archive, its index of some 2,048 lines included, must cost at
    // most 2.5 MiB; a fixed-block scheme would fetch everything after the insertion again.
    const std::uint64_t bigArchiveIndex = (128u << 20) / kDefaultChunkParameters.averageSize * 75;
    EXPECT_LE(plan.fetchBytes + bigArchiveIndex, 5u << 19);
    EXPECT_TRUE(IsPatchWorthIt(plan, remote.fileSize, FormatChunkIndex(remote).size()));
}

TEST(MakePatchPlan, CopiesAnUnchangedFileInOneOperation) {
    const std::string bytes = RandomBytes(300 * 1024, 5);
    const ChunkIndex remote = IndexOf(bytes, kSmallChunks);
    for (const bool inPlace : {false, true}) {
        const PatchPlan plan = MakePatchPlan(remote, {{&remote, inPlace}});
        const PatchStep step = inPlace ? PatchStep::KeepInPlace : PatchStep::CopyLocal;
        ASSERT_EQ(plan.operations.size(), 1u);
        EXPECT_EQ(plan.operations[0], (PatchOperation{step, 0, bytes.size(), 0, 0, 0, remote.chunks.size()}));
        EXPECT_EQ(plan.fetchBytes, 0u);
    }
}

TEST(MakePatchPlan, WithoutLocalChunksFetchesEverythingInBoundedRanges) {
    const std::string bytes = RandomBytes(300 * 1024, 6);
    const ChunkIndex remote = IndexOf(bytes, kSmallChunks);
    const PatchPlan plan = MakePatchPlan(remote, {}, 64 * 1024);
    ExpectSoundPlan(plan, remote, {}, {}, 64 * 1024);
    EXPECT_GE(plan.fetchCount, 5u);
    EXPECT_EQ(plan.fetchBytes, bytes.size());
    EXPECT_FALSE(IsPatchWorthIt(plan, remote.fileSize, 0));
}

TEST(MakePatchPlan, KeepsWhatALeftoverDownloadAlreadyHoldsWhereItSits) {
    const std::string old = RandomBytes(400 * 1024, 8);
    const std::string changed = RandomBytes(400 * 1024, 9);  // nothing in common with the old copy
    const std::vector<LocalFile> files{{old, false}, {changed.substr(0, 300 * 1024), true}};
    const std::vector<ChunkIndex> indexes = IndexesOf(files, kSmallChunks);
    const ChunkIndex remote = IndexOf(changed, kSmallChunks);
    const PatchPlan plan = MakePatchPlan(remote, Sources(files, indexes));
    ExpectSoundPlan(plan, remote, files, indexes);
    // Only the part after the leftover's last whole chunk is fetched again.
    EXPECT_LE(plan.fetchBytes, 100 * 1024 + kSmallChunks.maxSize);
    ASSERT_EQ(plan.operations.size(), 2u);
    EXPECT_EQ(plan.operations[0].step, PatchStep::KeepInPlace);
    EXPECT_EQ(plan.operations[1].step, PatchStep::Fetch);
    std::mt19937_64 random(10);
    EXPECT_TRUE(Rebuild(plan, remote, files, changed, random) == changed);
}

TEST(MakePatchPlan, NeverTakesALeftoverChunkFromAnotherPlace) {
    // The leftover holds the new file's second half at its start: moving it would overwrite bytes
    // the same rebuild reads, so those chunks are fetched (or copied from the old file) instead.
    const std::string changed = RandomBytes(200 * 1024, 13);
    const std::vector<LocalFile> files{{changed.substr(100 * 1024), true}};
    const std::vector<ChunkIndex> indexes = IndexesOf(files, kSmallChunks);
    const ChunkIndex remote = IndexOf(changed, kSmallChunks);
    const PatchPlan plan = MakePatchPlan(remote, Sources(files, indexes));
    ExpectSoundPlan(plan, remote, files, indexes);
    EXPECT_EQ(plan.fetchBytes, changed.size());
}

struct WorthCase {
    const char* name;
    std::uint64_t fetchBytes;
    std::uint64_t indexSize;
    std::uint64_t fileSize;
    bool worth;
};
void PrintTo(const WorthCase& c, std::ostream* out) { *out << c.name; }


class PatchWorth : public testing::TestWithParam<WorthCase> {};

TEST_P(PatchWorth, CountsTheIndexAgainstSeventyPercent) {
    const WorthCase& c = GetParam();
    PatchPlan plan;
    plan.fetchBytes = c.fetchBytes;
    EXPECT_EQ(IsPatchWorthIt(plan, c.fileSize, c.indexSize), c.worth);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchWorth,
                         testing::Values(WorthCase{"NothingToFetch", 0, 800, 1000000, true},
                                         WorthCase{"ExactlySeventy", 699200, 800, 1000000, true},
                                         WorthCase{"OneByteOver", 699201, 800, 1000000, false},
                                         WorthCase{"IndexTipsIt", 690000, 20000, 1000000, false},
                                         WorthCase{"Everything", 1000000, 0, 1000000, false},
                                         WorthCase{"EmptyFile", 0, 75, 0, false},
                                         WorthCase{"HugeFile", 1ull << 40, 1 << 20, 1ull << 42, true}),
                         test::CaseName{});

struct FetchedCase {
    const char* name;
    std::function<void(std::string&)> alter;
    bool accepted;  // every Update returns true
    bool complete;
};
void PrintTo(const FetchedCase& c, std::ostream* out) { *out << c.name; }


class FetchedRange : public testing::TestWithParam<FetchedCase> {};

TEST_P(FetchedRange, AcceptsOnlyTheRangesExactBytes) {
    const FetchedCase& c = GetParam();
    const std::string bytes = RandomBytes(200 * 1024, 12);
    const ChunkIndex remote = IndexOf(bytes, kSmallChunks);
    ASSERT_GE(remote.chunks.size(), 6u);
    PatchOperation fetch{PatchStep::Fetch, 0, 0, 0, 0, 2, 3};
    for (std::size_t i = 0; i < 2; ++i) fetch.targetOffset += remote.chunks[i].length;
    for (std::size_t i = 2; i < 5; ++i) fetch.length += remote.chunks[i].length;
    std::string body = bytes.substr(fetch.targetOffset, fetch.length);
    c.alter(body);

    FetchedRangeCheck check(remote, fetch);
    bool accepted = true;
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        accepted = check.Update(body.data() + at, std::min<std::size_t>(1000, body.size() - at)) && accepted;
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(check.Complete(), c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchedRange,
    testing::Values(FetchedCase{"Exact", [](std::string&) {}, true, true},
                    FetchedCase{"FirstByteFlipped", [](std::string& b) { b.front() ^= 1; }, false, false},
                    FetchedCase{"LastByteFlipped", [](std::string& b) { b.back() ^= 1; }, false, false},
                    FetchedCase{"OneByteShort", [](std::string& b) { b.pop_back(); }, true, false},
                    FetchedCase{"OneByteMore", [](std::string& b) { b.push_back('x'); }, false, false},
                    FetchedCase{"Empty", [](std::string& b) { b.clear(); }, true, false},
                    FetchedCase{"Shifted", [](std::string& b) { b = 'x' + b.substr(0, b.size() - 1); }, false, false}),
    test::CaseName{});

}  // namespace
}  // namespace quorvel
