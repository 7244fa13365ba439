// diff over two generated versions of a client, with the bytes a player holding the first one
// downloads to reach the second.
#include "commands.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace quorvel::tool {
namespace {

using test::RandomBytes;
using test::Result;
using test::RunTool;
using test::ScratchFolder;

TEST(Diff, TwoGeneratedVersionsGiveTheExactBytesToDownload) {
    ScratchFolder work;
    work.Write("v1/Main.exe", std::string(1000, 'a'));
    work.Write("v1/Data/same.bmd", std::string(250, 's'));
    work.Write("v1/Data/gone.bmd", std::string(40, 'g'));
    work.Write("v1/Data/resized.bmd", std::string(300, 'r'));
    work.Write("v2/Main.exe", std::string(1000, 'b'));      // same size, other bytes
    work.Write("v2/Data/same.bmd", std::string(250, 's'));
    work.Write("v2/Data/resized.bmd", std::string(310, 'r'));
    work.Write("v2/Data/new.bmd", std::string(77, 'n'));
    const auto old = work.path() / "old-manifest.txt";
    ASSERT_EQ(RunTool({"generate", PathToUtf8(work.path() / "v1"), "-o", PathToUtf8(old)}).status, kExitOk);
    std::filesystem::create_directories(work.path() / "site");
    ASSERT_EQ(RunTool({"generate", PathToUtf8(work.path() / "v2"), "-o",
                       PathToUtf8(work.path() / "site" / "manifest.txt")})
                  .status,
              kExitOk);

    // OLD as a file, NEW as a folder holding manifest.txt.
    const Result result = RunTool({"diff", PathToUtf8(old), PathToUtf8(work.path() / "site")});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out,
              "ADDED Data/new.bmd: 77 bytes, 77 to download\n"
              "CHANGED Data/resized.bmd: 310 bytes, 310 to download\n"
              "UNCHANGED Data/same.bmd: 250 bytes, 0 to download\n"
              "CHANGED Main.exe: 1000 bytes, 1000 to download\n"
              "REMOVED Data/gone.bmd: 40 bytes, stays on players' machines (the launcher deletes nothing)\n"
              "diff: 1 added (77 bytes), 2 changed (1310 bytes), 1 unchanged (250 bytes), 1 removed; a player "
              "holding the old version downloads 1387 bytes in 3 files\n");

    const Result same = RunTool({"diff", PathToUtf8(old), PathToUtf8(old)});
    EXPECT_NE(same.out.find("downloads 0 bytes in 0 files"), std::string::npos) << same.out;
}

ChunkIndex ReadIndex(const std::filesystem::path& file) {
    ChunkIndex index;
    std::uint64_t badLine = 0;
    EXPECT_EQ(ParseChunkIndex(test::ReadAll(file), index, badLine), ChunkIndexStatus::Ok) << PathToUtf8(file);
    return index;
}

// What the launcher fetches to patch: the index, and every chunk of the new file that the old one
// does not hold (same length and digest), reckoned from the two index files.
std::uint64_t MissingChunkBytes(const ChunkIndex& old, const ChunkIndex& now) {
    std::set<std::pair<std::uint32_t, std::string>> held;
    for (const ChunkRecord& chunk : old.chunks) held.emplace(chunk.length, chunk.sha256);
    std::uint64_t missing = 0;
    for (const ChunkRecord& chunk : now.chunks) {
        if (held.count({chunk.length, chunk.sha256}) == 0) missing += chunk.length;
    }
    return missing;
}

TEST(Diff, AChangedFileWithAnIndexCostsItsPatchWhereverTheOldChunksAreKnown) {
    ScratchFolder work;
    const std::string v1 = RandomBytes(1024 * 1024, 11);
    std::string v2 = v1;
    v2.replace(600000, 4096, RandomBytes(4096, 12));  // overwritten
    v2.insert(100000, RandomBytes(10240, 13));         // inserted near the start
    work.Write("v1/Data/Main.pak", v1);
    work.Write("v1/Main.exe", "MZ one");
    work.Write("v2/Data/Main.pak", v2);
    work.Write("v2/Main.exe", "MZ two");
    for (const char* version : {"v1", "v2"}) {
        const auto folder = work.path() / version;
        const Result generated = RunTool({"generate", PathToUtf8(folder), "-o", PathToUtf8(folder / "manifest.txt")});
        ASSERT_EQ(generated.status, kExitOk) << generated.err;
    }
    const std::string indexName = "Main.pak.quorvel-chunks";
    const std::uint64_t newIndexSize = std::filesystem::file_size(work.path() / "v2" / "Data" / indexName);
    const std::uint64_t patch =
        newIndexSize + MissingChunkBytes(ReadIndex(work.path() / "v1" / "Data" / indexName),
                                         ReadIndex(work.path() / "v2" / "Data" / indexName));
    ASSERT_LT(patch, 200u * 1024) << "the edits should cost a few chunks";

    // The old manifest without its index line, beside the old files and alone.
    std::string plain;
    for (std::istringstream lines(test::ReadAll(work.path() / "v1" / "manifest.txt")); std::getline(lines, plain);) {
        if (!plain.starts_with("#")) work.Write("plain.txt", test::ReadAll(work.path() / "plain.txt") + plain + "\n");
    }
    const std::string plainText = test::ReadAll(work.path() / "plain.txt");
    work.Write("v1/plain.txt", plainText);
    work.Write("alone/plain.txt", plainText);
    work.Write("alone-indexed/manifest.txt", test::ReadAll(work.path() / "v1" / "manifest.txt"));
    // The old version indexed with other chunk sizes: beside its file, and alone.
    work.Write("other-sizes/Data/Main.pak", v1);
    work.Write("other-sizes/Main.exe", "MZ one");
    ChunkIndexReference otherSizes;
    ChunkIndex ignored;
    std::string error;
    ASSERT_TRUE(WriteChunkIndex(work.path() / "other-sizes" / "Data" / "Main.pak", "Data/Main.pak",
                                ChunkParameters{1024, 4096, 16384}, otherSizes, ignored, error))
        << error;
    work.Write("other-sizes/manifest.txt", plainText + FormatChunkIndexLine(otherSizes));
    work.Write("other-sizes-alone/manifest.txt", plainText + FormatChunkIndexLine(otherSizes));
    work.Write("other-sizes-alone/Data/Main.pak.quorvel-chunks",
               test::ReadAll(work.path() / "other-sizes" / "Data" / indexName));

    const std::string size = std::to_string(v2.size());
    const std::string patched = "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download whole, " +
                                std::to_string(patch) + " with its chunk index\n";
    const std::string patchedTotal = "downloads " + std::to_string(v2.size() + 6) + " bytes in 2 files, " +
                                     std::to_string(patch + 6) + " bytes with the chunk indexes of 1 file\n";
    const std::string wholeTotal = "downloads " + std::to_string(v2.size() + 6) + " bytes in 2 files\n";
    struct Case {
        const char* old;  // below the scratch folder
        std::string row;
        std::string total;
    };
    const Case cases[] = {
        {"v1", patched, patchedTotal},                // the old site's index
        {"v1/plain.txt", patched, patchedTotal},      // the old files chunked where they lie
        {"other-sizes", patched, patchedTotal},     // the old file chunked again as the launcher would
        {"other-sizes-alone",                       // no chunk shared: the patch is not worth it
         "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download whole, " + size + " with its chunk index\n",
         "downloads " + std::to_string(v2.size() + 6) + " bytes in 2 files, " + std::to_string(v2.size() + 6) +
             " bytes with the chunk indexes of 1 file\n"},
        {"alone/plain.txt",
         "CHANGED Data/Main.pak: " + size + " bytes, " + size +
             " to download (chunk index not used: the old version has no chunk index and its file is not beside its "
             "manifest)\n",
         wholeTotal},
        {"alone-indexed", "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download (chunk index not used: the old version's index: cannot read ",
         wholeTotal},
    };
    for (const Case& c : cases) {
        const Result result = RunTool({"diff", PathToUtf8(work.path() / test::Utf8Path(c.old)), PathToUtf8(work.path() / "v2")});
        ASSERT_EQ(result.status, kExitOk) << c.old << "\n" << result.err;
        EXPECT_TRUE(result.out.starts_with(c.row)) << c.old << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with(c.total)) << c.old << "\n" << result.out;
        EXPECT_NE(result.out.find("CHANGED Main.exe: 6 bytes, 6 to download\n"), std::string::npos) << result.out;
    }
}

TEST(Diff, AManifestThePlayersRefuseOrCannotBeReadIsTrouble) {
    ScratchFolder work;
    const auto good = work.Write("good.txt", "Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const auto bad = work.Write("bad.txt", "Data/../Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const std::pair<std::string, const char*> cases[] = {
        {PathToUtf8(bad), "the launcher refuses it: Caminho inseguro"},
        {PathToUtf8(work.path() / "missing.txt"), "cannot read"},
        {PathToUtf8(work.path()), "cannot read"},  // a folder without manifest.txt
    };
    for (const auto& [source, message] : cases) {
        const Result result = RunTool({"diff", PathToUtf8(good), source});
        EXPECT_EQ(result.status, kExitTrouble) << source;
        EXPECT_EQ(result.out, "") << source;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace quorvel::tool
