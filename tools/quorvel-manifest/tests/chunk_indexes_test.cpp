// Chunk indexes beside site files, on both builds of the tool: written, referenced, checked.
#include "chunk_indexes.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quorvel::tool {
namespace {

using test::RandomBytes;
using test::ReadAll;
using test::ScratchFolder;

constexpr ChunkParameters kSmallChunks{1024, 4096, 16384};

struct Written {
    bool ok = false;
    ChunkIndexReference reference;
    ChunkIndex index;
    std::string error;
};

Written Write(const std::filesystem::path& file, const std::string& relative,
              const ChunkParameters& parameters = kSmallChunks) {
    Written written;
    written.ok = WriteChunkIndex(file, relative, parameters, written.reference, written.index, written.error);
    return written;
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(PathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteChunkIndex, WritesAnIndexBesideTheFileThatItsReferenceNames) {
    ScratchFolder site;
    const std::string bytes = RandomBytes(200 * 1024, 1);
    const auto file = site.Write("Data/Main.pak", bytes);
    const Written written = Write(file, "Data/Main.pak");
    ASSERT_TRUE(written.ok) << written.error;

    const std::string text = ReadAll(site.path() / "Data" / "Main.pak.quorvel-chunks");
    std::string digest;
    ASSERT_TRUE(Sha256OfFile(ChunkIndexFileOf(file), digest));
    EXPECT_EQ(written.reference, (ChunkIndexReference{"Data/Main.pak", text.size(), digest}));
    EXPECT_EQ(written.index.fileSize, bytes.size());
    EXPECT_EQ(ChunkIndexMismatch(text, file), "");
    EXPECT_EQ(FolderNames(site.path() / "Data"), (std::vector<std::string>{"Main.pak", "Main.pak.quorvel-chunks"}));

    // The reference line reads back as the launcher reads it.
    std::vector<ChunkIndexReference> references;
    std::string error;
    ASSERT_TRUE(ReadChunkIndexLines(FormatChunkIndexLine(written.reference), references, error)) << error;
    EXPECT_EQ(references, std::vector<ChunkIndexReference>{written.reference});
}

TEST(WriteChunkIndex, ReplacesAnOlderIndexAndLeavesNothingElse) {
    ScratchFolder site;
    const auto file = site.Write("Main.pak", RandomBytes(100 * 1024, 2));
    ASSERT_TRUE(Write(file, "Main.pak").ok);
    site.Write("Main.pak", RandomBytes(120 * 1024, 3));
    const Written second = Write(file, "Main.pak");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(ChunkIndexMismatch(ReadAll(ChunkIndexFileOf(file)), file), "");
    EXPECT_EQ(FolderNames(site.path()), (std::vector<std::string>{"Main.pak", "Main.pak.quorvel-chunks"}));
}

TEST(WriteChunkIndex, FailsCleanlyWhenTheIndexCannotBeWrittenOrTheFileRead) {
    ScratchFolder site;
    const auto file = site.Write("Main.pak", RandomBytes(50 * 1024, 4));
    std::filesystem::create_directory(ChunkIndexFileOf(file));  // a folder where the index goes
    const Written blocked = Write(file, "Main.pak");
    EXPECT_FALSE(blocked.ok);
    EXPECT_FALSE(blocked.error.empty());
    EXPECT_EQ(FolderNames(site.path()), (std::vector<std::string>{"Main.pak", "Main.pak.quorvel-chunks"}));

    const Written missing = Write(site.path() / "Missing.pak", "Missing.pak");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("Missing.pak"), std::string::npos) << missing.error;
}

// The launcher chunks a player's old copy itself and must cut where the tool cut; a change of the
// gear table, the rule or the integer widths between builds shows here.
TEST(WriteChunkIndex, CutsTheSameBoundariesOnEveryBuild) {
    ScratchFolder site;
    const auto file = site.Write("Main.pak", RandomBytes(2 * 1024 * 1024, 5));
    const Written written = Write(file, "Main.pak", kDefaultChunkParameters);
    ASSERT_TRUE(written.ok) << written.error;
    std::vector<std::uint32_t> lengths;
    for (const ChunkRecord& chunk : written.index.chunks) lengths.push_back(chunk.length);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{17803, 100543, 53830, 82038, 37256, 64206, 262144, 162806, 56973,
                                                  31060, 21229, 262144, 106598, 23499, 31057, 45837, 70857, 17171,
                                                  75747, 97427, 65609, 132076, 35787, 22981, 62701, 27868, 129905}));
}

struct MismatchCase {
    const char* name;
    std::function<void(std::string& file, std::string& index)> alter;
    const char* problem;
};

void PrintTo(const MismatchCase& c, std::ostream* out) { *out << c.name; }

class IndexMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(IndexMismatch, IsReportedWithItsReason) {
    const MismatchCase& c = GetParam();
    ScratchFolder site;
    std::string bytes = RandomBytes(100 * 1024, 6);
    const auto file = site.Write("Main.pak", bytes);
    ASSERT_TRUE(Write(file, "Main.pak").ok);
    std::string index = ReadAll(ChunkIndexFileOf(file));
    c.alter(bytes, index);
    site.Write("Main.pak", bytes);
    const std::string problem = ChunkIndexMismatch(index, file);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexMismatch,
    testing::Values(
        MismatchCase{"ByteChangedInside", [](std::string& f, std::string&) { f[60000] ^= 1; }, "differs from the file"},
        MismatchCase{"FileGrew", [](std::string& f, std::string&) { f += 'x'; }, "the file has 102401"},
        MismatchCase{"FileReplacedSameSize", [](std::string& f, std::string&) { f = RandomBytes(f.size(), 7); },
                     "chunk 1 (bytes 0 to"},
        MismatchCase{"IndexTruncated", [](std::string&, std::string& i) { i.resize(i.size() - 10); },
                     "malformed chunk line"},
        MismatchCase{"FileDigestAltered",
                     [](std::string&, std::string& i) {
                         const std::size_t digest = i.find(' ', i.find("\nfile ") + 6) + 1;
                         i[digest] = i[digest] == '0' ? '1' : '0';
                     },
                     "file digest differs"},
        MismatchCase{"NotAnIndex", [](std::string&, std::string& i) { i = "Main.pak|1|abc\n"; }, "not a chunk index"}),
    [](const testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

std::string DigestOf(const std::string& bytes) {
    ScratchFolder folder;
    std::string digest;
    EXPECT_TRUE(Sha256OfFile(folder.Write("bytes", bytes), digest));
    return digest;
}

TEST(WriteSiteChunkIndexes, IndexesTheBigFilesOnlyAndRefusesOneThatChanged) {
    ScratchFolder site;
    const std::string big = RandomBytes(64 * 1024, 8);
    const std::string small = RandomBytes(1000, 9);
    const std::vector<SiteFile> files{
        {"Big.pak", site.Write("Big.pak", big), big.size(), DigestOf(big)},
        {"Small.txt", site.Write("Small.txt", small), small.size(), DigestOf(small)},
        {"Data/Exact.pak", site.Write("Data/Exact.pak", big), big.size(), DigestOf(big)}};
    std::string lines;
    std::vector<std::string> refusals;
    WriteSiteChunkIndexes(files, big.size(), kSmallChunks, lines, refusals);
    EXPECT_TRUE(refusals.empty());
    std::vector<ChunkIndexReference> references;
    std::string error;
    ASSERT_TRUE(ReadChunkIndexLines(lines, references, error)) << error;
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[0].path, "Big.pak");
    EXPECT_EQ(references[1].path, "Data/Exact.pak");
    EXPECT_FALSE(std::filesystem::exists(ChunkIndexFileOf(files[1].fullPath)));
    EXPECT_EQ(ChunkIndexMismatch(ReadAll(ChunkIndexFileOf(files[2].fullPath)), files[2].fullPath), "");

    // Listed with the digest of what was there before it changed.
    std::vector<SiteFile> changed{files[0]};
    site.Write("Big.pak", RandomBytes(64 * 1024, 10));
    lines.clear();
    WriteSiteChunkIndexes(changed, 1, kSmallChunks, lines, refusals);
    EXPECT_EQ(lines, "");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("Big.pak: changed while it was being read"), std::string::npos) << refusals[0];
}

TEST(PatchDownloadBytes, CountsTheIndexAndMissingChunksOrTheWholeFile) {
    const std::string old = RandomBytes(400 * 1024, 11);
    std::string changed = old;
    changed.replace(200 * 1024, 1000, RandomBytes(1000, 12));
    const auto index = [](const std::string& bytes, const ChunkParameters& parameters) {
        ChunkIndexBuilder builder(parameters);
        builder.Update(bytes.data(), bytes.size());
        ChunkIndex built;
        EXPECT_TRUE(builder.Finish(built));
        return built;
    };
    const ChunkIndex oldIndex = index(old, kSmallChunks);
    const ChunkIndex newIndex = index(changed, kSmallChunks);
    const std::uint64_t indexSize = FormatChunkIndex(newIndex).size();
    const std::uint64_t patch = PatchDownloadBytes(oldIndex, newIndex, indexSize);
    EXPECT_GE(patch, indexSize + 1000);
    EXPECT_LE(patch, indexSize + 2 * kSmallChunks.maxSize);
    // Nothing in common, or chunked with other sizes: the whole file.
    EXPECT_EQ(PatchDownloadBytes(index(RandomBytes(400 * 1024, 13), kSmallChunks), newIndex, indexSize), changed.size());
    EXPECT_EQ(PatchDownloadBytes(index(old, kDefaultChunkParameters), newIndex, indexSize), changed.size());
}

TEST(ReferencedIndexProblem, ChecksSizeAndDigestBeforeTheContent) {
    ScratchFolder site;
    const auto file = site.Write("Main.pak", RandomBytes(80 * 1024, 14));
    const Written written = Write(file, "Main.pak");
    ASSERT_TRUE(written.ok) << written.error;
    const std::string index = ReadAll(ChunkIndexFileOf(file));
    EXPECT_EQ(ReferencedIndexProblem(written.reference, index, file), "");

    ChunkIndexReference otherSize = written.reference;
    otherSize.indexSize += 1;
    EXPECT_NE(ReferencedIndexProblem(otherSize, index, file).find("the manifest names"), std::string::npos);
    ChunkIndexReference otherDigest = written.reference;
    otherDigest.indexSha256[0] = otherDigest.indexSha256[0] == '0' ? '1' : '0';
    EXPECT_NE(ReferencedIndexProblem(otherDigest, index, file).find("SHA-256 differs"), std::string::npos);
    // The right index of a file that has changed since.
    site.Write("Main.pak", RandomBytes(80 * 1024, 15));
    EXPECT_NE(ReferencedIndexProblem(written.reference, index, file).find("differs from the file"), std::string::npos);
}

TEST(ReadIndexReferences, NamesLinesForUnlistedFilesAndUnreadableSets) {
    const std::string digest(64, 'c');
    const std::string manifest = FormatChunkIndexLine({"A.pak", 100, digest}) +
                                 FormatChunkIndexLine({"Gone.pak", 100, digest}) + "A.pak|5000000|" + digest + "\n";
    std::vector<std::string> problems;
    const auto references = ReadIndexReferences(manifest, {"A.pak"}, problems);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].path, "A.pak");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Gone.pak: a chunk index line for a file the manifest does not list"), std::string::npos);

    problems.clear();
    EXPECT_TRUE(ReadIndexReferences(manifest + "#quorvel-chunks: A.pak|x|" + digest + "\n", {"A.pak"}, problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("at line 4"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace quorvel::tool
