#include "update/patch_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace quorvel {
namespace {

constexpr ChunkParameters kSmallChunks{1024, 4096, 16384};

std::string RandomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    return RandomBytes(random, size);
}

ChunkIndex IndexOf(std::string_view bytes, const ChunkParameters& parameters) {
    ChunkIndexBuilder builder(parameters);
    builder.Update(bytes.data(), bytes.size());
    ChunkIndex index;
    EXPECT_TRUE(builder.Finish(index));
    return index;
}

std::vector<const ChunkIndex*> Pointers(const std::vector<ChunkIndex>& indexes) {
    std::vector<const ChunkIndex*> pointers;
    for (const ChunkIndex& index : indexes) pointers.push_back(&index);
    return pointers;
}

// Rebuilds the new file as the run will: copies from the local sources' bytes, fetched ranges
// from the new bytes checked chunk by chunk as they arrive in pieces of random size.
std::string Rebuild(const PatchPlan& plan, const ChunkIndex& remote, const std::vector<std::string>& sources,
                    const std::string& served, std::mt19937_64& random) {
    std::string rebuilt;
    for (const PatchOperation& operation : plan.operations) {
        EXPECT_EQ(operation.targetOffset, rebuilt.size());
        if (operation.step == PatchStep::CopyLocal) {
            EXPECT_LT(operation.source, sources.size());
            if (operation.source >= sources.size()) return {};
            const std::string& source = sources[operation.source];
            EXPECT_LE(operation.sourceOffset + operation.length, source.size());
            rebuilt += source.substr(operation.sourceOffset, operation.length);
            continue;
        }
        const std::string body = served.substr(operation.targetOffset, operation.length);
        FetchedRangeCheck check(remote, operation);
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t piece = std::min<std::size_t>(body.size() - at, 1 + random() % 20000);
            EXPECT_TRUE(check.Update(body.data() + at, piece));
            at += piece;
        }
        EXPECT_TRUE(check.Complete());
        rebuilt += body;
    }
    return rebuilt;
}

// What every plan must be: the file covered once in order, fetched bytes counted, adjacent fetches
// joined up to the range limit, nothing fetched that a source holds and nothing copied it lacks.
void ExpectSoundPlan(const PatchPlan& plan, const ChunkIndex& remote, const std::vector<ChunkIndex>& sources,
                     std::uint64_t maxFetchBytes = kMaxFetchRangeBytes) {
    std::set<std::pair<std::string, std::uint32_t>> local;
    for (const ChunkIndex& source : sources) {
        for (const ChunkRecord& chunk : source.chunks) local.insert({chunk.sha256, chunk.length});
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
            length += chunk.length;
            EXPECT_EQ(local.count({chunk.sha256, chunk.length}) > 0, operation.step == PatchStep::CopyLocal)
                << "chunk " << i;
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

// Random overwrites, insertions and deletions of up to `longest` bytes each.
std::string Edit(std::string bytes, std::mt19937_64& random, std::size_t edits, std::size_t longest) {
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
        const std::size_t length = 1 + random() % longest;
        switch (random() % 3) {
        case 0: bytes.replace(at, std::min(length, bytes.size() - at), RandomBytes(random, length)); break;
        case 1: bytes.insert(at, RandomBytes(random, length)); break;
        default: bytes.erase(at, length); break;
        }
    }
    return bytes;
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
        const std::string changed = Edit(old, random, 1 + random() % 8, 4 * c.parameters.averageSize);

        std::vector<std::string> sourceBytes;
        if (random() % 5 != 0) sourceBytes.push_back(old);
        // A download an earlier run left behind: the new file's first part, maybe with a torn end.
        if (random() % 3 == 0) {
            std::string leftover = changed.substr(0, changed.empty() ? 0 : random() % changed.size());
            if (!leftover.empty() && random() % 2 == 0) leftover.back() ^= 0x01;
            sourceBytes.push_back(leftover);
        }
        std::vector<ChunkIndex> sources;
        for (const std::string& bytes : sourceBytes) sources.push_back(IndexOf(bytes, c.parameters));

        const ChunkIndex remote = IndexOf(changed, c.parameters);
        const std::uint64_t maxFetch = random() % 2 == 0 ? kMaxFetchRangeBytes : 8 * c.parameters.averageSize;
        const PatchPlan plan = MakePatchPlan(remote, Pointers(sources), maxFetch);
        ExpectSoundPlan(plan, remote, sources, maxFetch);
        const std::string rebuilt = Rebuild(plan, remote, sourceBytes, changed, random);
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
    const std::vector<ChunkIndex> sources{IndexOf(old, kDefaultChunkParameters)};
    const PatchPlan plan = MakePatchPlan(remote, Pointers(sources));
    ExpectSoundPlan(plan, remote, sources);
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
    const std::vector<ChunkIndex> sources{remote};
    const PatchPlan plan = MakePatchPlan(remote, Pointers(sources));
    ASSERT_EQ(plan.operations.size(), 1u);
    EXPECT_EQ(plan.operations[0], (PatchOperation{PatchStep::CopyLocal, 0, bytes.size(), 0, 0, 0, remote.chunks.size()}));
    EXPECT_EQ(plan.fetchBytes, 0u);
}

TEST(MakePatchPlan, WithoutLocalChunksFetchesEverythingInBoundedRanges) {
    const std::string bytes = RandomBytes(300 * 1024, 6);
    const ChunkIndex remote = IndexOf(bytes, kSmallChunks);
    const PatchPlan plan = MakePatchPlan(remote, {}, 64 * 1024);
    ExpectSoundPlan(plan, remote, {}, 64 * 1024);
    EXPECT_GE(plan.fetchCount, 5u);
    EXPECT_EQ(plan.fetchBytes, bytes.size());
    EXPECT_FALSE(IsPatchWorthIt(plan, remote.fileSize, 0));
}

TEST(MakePatchPlan, TakesWhatALeftoverDownloadAlreadyHolds) {
    const std::string old = RandomBytes(400 * 1024, 8);
    const std::string changed = RandomBytes(400 * 1024, 9);  // nothing in common with the old copy
    const std::vector<std::string> sourceBytes{old, changed.substr(0, 300 * 1024)};
    const std::vector<ChunkIndex> sources{IndexOf(sourceBytes[0], kSmallChunks), IndexOf(sourceBytes[1], kSmallChunks)};
    const ChunkIndex remote = IndexOf(changed, kSmallChunks);
    const PatchPlan plan = MakePatchPlan(remote, Pointers(sources));
    ExpectSoundPlan(plan, remote, sources);
    // Only the part after the leftover's last whole chunk is fetched again.
    EXPECT_LE(plan.fetchBytes, 100 * 1024 + kSmallChunks.maxSize);
    EXPECT_EQ(plan.operations.front().step, PatchStep::CopyLocal);
    EXPECT_EQ(plan.operations.front().source, 1u);
    std::mt19937_64 random(10);
    EXPECT_TRUE(Rebuild(plan, remote, sourceBytes, changed, random) == changed);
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
