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

// The forecast can be reckoned by hand: new.bmd 77 + resized.bmd 310 + Main.exe 1000 = 1387 bytes
// in 3 files. The two changed files make 1310, while same.bmd costs nothing. Main.exe keeps its
// size and is found by its digest. The rows follow path order, with the removed file after the
// others.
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
    // Kept outside v1, so the old side is a bare manifest file with no client files next to it.
    const auto old = work.path() / "old-manifest.txt";
    ASSERT_EQ(RunTool({"generate", PathToUtf8(work.path() / "v1"), "-o", PathToUtf8(old)}).status, kExitOk);
    // The site folder gets the manifest and none of the files: with no chunk indexes in play,
    // sizes and digests from the two manifests are enough for the forecast.
    std::filesystem::create_directories(work.path() / "site");
    ASSERT_EQ(RunTool({"generate", PathToUtf8(work.path() / "v2"), "-o",
                       PathToUtf8(work.path() / "site" / "manifest.txt")})
                  .status,
              kExitOk);

    // OLD as a file, NEW as a folder holding manifest.txt.
    const Result result = RunTool({"diff", PathToUtf8(old), PathToUtf8(work.path() / "site")});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    // Measured from the file instead of written as a number, so that a change in the manifest's
    // format does not break the expected text.
    const std::string manifestBytes = std::to_string(std::filesystem::file_size(work.path() / "site" / "manifest.txt"));
    EXPECT_EQ(result.out,
              "ADDED Data/new.bmd: 77 bytes, 77 to download\n"
              "CHANGED Data/resized.bmd: 310 bytes, 310 to download\n"
              "UNCHANGED Data/same.bmd: 250 bytes, 0 to download\n"
              "CHANGED Main.exe: 1000 bytes, 1000 to download\n"
              "REMOVED Data/gone.bmd: 40 bytes, stays on players' machines (the launcher deletes nothing)\n"
              "diff: apart from these, each start of a launcher downloads the manifest, " + manifestBytes +
                  " bytes (NEW has no signature beside it)\n"
              "diff: 1 added (77 bytes), 2 changed (1310 bytes), 1 unchanged (250 bytes), 1 removed; a player "
              "holding the old version downloads 1387 bytes in 3 files\n");
    // The signature beside NEW's manifest is named apart, as the manifest is.
    work.Write("site/manifest.txt.sig", std::string(88, 'A') + "\n");
    const Result signedSite = RunTool({"diff", PathToUtf8(old), PathToUtf8(work.path() / "site")});
    EXPECT_NE(signedSite.out.find("diff: apart from these, each start of a launcher downloads the manifest, " +
                                  manifestBytes + " bytes, and a keyed launcher its signature, 89 bytes\n"),
              std::string::npos)
        << signedSite.out;

    // A manifest against itself is the zero case: each file is unchanged and the total names 0
    // files.
    const Result same = RunTool({"diff", PathToUtf8(old), PathToUtf8(old)});
    EXPECT_NE(same.out.find("downloads 0 bytes in 0 files"), std::string::npos) << same.out;
}

// Reads an index back with the tool's own parser. It uses EXPECT because a function that returns a
// value cannot use ASSERT, so after a bad index the test goes on with whatever was parsed and is
// marked as failed.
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

// The new version is the same in each case and only what is known of the old one changes. Patch
// size, row and total are worked out once, and the table then says which of them each form of the
// old version should give.
TEST(Diff, AChangedFileWithAnIndexCostsItsPatchWhereverTheOldChunksAreKnown) {
    ScratchFolder work;
    const std::string v1 = RandomBytes(1024 * 1024, 11);
    std::string v2 = v1;
    // The overwrite comes before the insert, so 600000 is an offset in the old content; in the
    // finished v2 those bytes start at 610240. The insert moves the 948576 bytes behind it by
    // 10240, so a small patch is possible only if chunks are found again at other offsets. v2 ends
    // up at 1048576 + 10240 = 1058816 bytes.
    v2.replace(600000, 4096, RandomBytes(4096, 12));  // overwritten
    v2.insert(100000, RandomBytes(10240, 13));         // inserted near the start
    work.Write("v1/Data/Main.pak", v1);
    // Both versions of Main.exe are 6 bytes long with different text. That is the 6 added to each
    // total below, and it makes the changed files 2.
    work.Write("v1/Main.exe", "MZ one");
    work.Write("v2/Data/Main.pak", v2);
    work.Write("v2/Main.exe", "MZ two");
    for (const char* version : {"v1", "v2"}) {
        const auto folder = work.path() / version;
        // Besides the manifest, this run leaves the chunk index beside Main.pak, which the sizes
        // and indexes read below depend on.
        const Result generated = RunTool({"generate", PathToUtf8(folder), "-o", PathToUtf8(folder / "manifest.txt")});
        ASSERT_EQ(generated.status, kExitOk) << generated.err;
    }
    const std::string indexName = "Main.pak.quorvel-chunks";
    const std::uint64_t newIndexSize = std::filesystem::file_size(work.path() / "v2" / "Data" / indexName);
    // A patch costs the whole new index plus the chunks the old file lacks. The old index costs
    // nothing, as it serves only to find out which chunks the player holds.
    const std::uint64_t patch =
        newIndexSize + MissingChunkBytes(ReadIndex(work.path() / "v1" / "Data" / indexName),
                                         ReadIndex(work.path() / "v2" / "Data" / indexName));
    // Keeps the test meaningful: if the edits spoiled most chunks, a patch and a whole download
    // would cost nearly the same and the rows below would hardly differ.
    ASSERT_LT(patch, 200u * 1024) << "the edits should cost a few chunks";

    // The old manifest without its index line, beside the old files and alone.
    std::string plain;
    // Index lines begin with '#', so dropping those lines leaves the file lines alone. The text is
    // built up by writing plain.txt anew with one more line each time round.
    for (std::istringstream lines(test::ReadAll(work.path() / "v1" / "manifest.txt")); std::getline(lines, plain);) {
        if (!plain.starts_with("#")) work.Write("plain.txt", test::ReadAll(work.path() / "plain.txt") + plain + "\n");
    }
    const std::string plainText = test::ReadAll(work.path() / "plain.txt");
    // Here the old files lie beside the manifest, which names no index. In the next folder there
    // is the manifest and nothing else.
    work.Write("v1/plain.txt", plainText);
    work.Write("alone/plain.txt", plainText);
    // The opposite lack: this manifest names an index, but neither the index nor the file is
    // there.
    work.Write("alone-indexed/manifest.txt", test::ReadAll(work.path() / "v1" / "manifest.txt"));
    // The old version indexed with other chunk sizes: beside its file, and alone.
    work.Write("other-sizes/Data/Main.pak", v1);
    work.Write("other-sizes/Main.exe", "MZ one");
    // Filled by WriteChunkIndex. The reference becomes the manifest's index line below, while the
    // chunk list and the error text are not needed for the cases.
    ChunkIndexReference otherSizes;
    ChunkIndex ignored;
    std::string error;
    ASSERT_TRUE(WriteChunkIndex(work.path() / "other-sizes" / "Data" / "Main.pak", "Data/Main.pak",
                                ChunkParameters{1024, 4096, 16384}, otherSizes, ignored, error))
        << error;
    // Same file lines, but the index line points to the index with the other sizes. With the file
    // beside it the old content can be chunked again, while the folder written next has just the
    // index to go by.
    work.Write("other-sizes/manifest.txt", plainText + FormatChunkIndexLine(otherSizes));
    work.Write("other-sizes-alone/manifest.txt", plainText + FormatChunkIndexLine(otherSizes));
    work.Write("other-sizes-alone/Data/Main.pak.quorvel-chunks",
               test::ReadAll(work.path() / "other-sizes" / "Data" / indexName));

    const std::string size = std::to_string(v2.size());
    // The row gives both prices, the whole file and the patch, so an operator can see what the
    // index saves.
    const std::string patched = "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download whole, " +
                                std::to_string(patch) + " with its chunk index\n";
    // The total names the whole price first and the price with indexes after it. Main.exe adds 6
    // to both, as it has no index and is fetched whole either way.
    const std::string patchedTotal = "downloads " + std::to_string(v2.size() + 6) + " bytes in 2 files, " +
                                     std::to_string(patch + 6) + " bytes with the chunk indexes of 1 file\n";
    const std::string wholeTotal = "downloads " + std::to_string(v2.size() + 6) + " bytes in 2 files\n";
    struct Case {
        const char* old;  // below the scratch folder
        std::string row;
        std::string total;
    };
    // The first three rows must give the same patch by three routes. In other-sizes-alone the two
    // indexes share no chunk, so the price with the index is held at the file's size, 1058816, and
    // does not rise above it by the size of the index. The last two rows fall back to the whole
    // file and say why. Text that ends in "cannot read " is cut there because a path of the
    // scratch folder follows.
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
        // Data/Main.pak sorts before Main.exe, so its row opens the output, and the total closes
        // it. Checking both ends leaves the lines between free.
        EXPECT_TRUE(result.out.starts_with(c.row)) << c.old << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with(c.total)) << c.old << "\n" << result.out;
        EXPECT_NE(result.out.find("CHANGED Main.exe: 6 bytes, 6 to download\n"), std::string::npos) << result.out;
    }
}

// generate writes the chunk indexes beside the files it lists, which need not be where the manifest
// went. Wherever the manifest lies, diff reads NEW's indexes from that folder (found beside the
// manifest or named) and gives the same patch; where it cannot, it says that it counts them whole.
TEST(Diff, ReadsTheIndexesWhereGenerateWroteThemWhereverTheManifestLies) {
    ScratchFolder work;
    const std::string v1 = RandomBytes(1024 * 1024 + 5000, 21);
    std::string v2 = v1;
    // Overwrites without changing the length, so the size stays 1048576 + 5000 = 1053576 bytes and
    // the digest alone tells the versions apart.
    v2.replace(500000, 2000, RandomBytes(2000, 22));
    work.Write("old/Data/Main.pak", v1);
    work.Write("old/Main.exe", "MZ");
    work.Write("publish/master/Data/Main.pak", v2);
    // The same bytes as in the old version, so Main.pak is the one changed file, which the warning
    // about "1 changed file" relies on.
    work.Write("publish/master/Main.exe", "MZ");
    // A failed ASSERT in a lambda leaves the lambda and not the test, so later steps still run
    // after a failure here.
    const auto generate = [&](const std::string& folder, const std::filesystem::path& manifest) {
        const Result result = RunTool({"generate", PathToUtf8(work.path() / test::Utf8Path(folder)), "-o", PathToUtf8(manifest)});
        ASSERT_EQ(result.status, kExitOk) << result.err;
    };
    generate("old", work.path() / "old" / "manifest.txt");
    const auto guide = work.path() / "publish" / "manifest.txt";  // generate master/ -o manifest.txt
    // Written while master holds no manifest.txt, so none can be listed. The indexes go into
    // master beside the files, one level below this manifest. The next call writes them again and
    // puts a manifest at the top of master itself.
    generate("publish/master", guide);
    generate("publish/master", work.path() / "publish" / "master" / "manifest.txt");
    std::filesystem::create_directories(work.path() / "elsewhere");
    // A copy with neither files nor indexes near it. The copies come after the generate calls,
    // because they need the finished manifest and indexes.
    std::filesystem::copy_file(guide, work.path() / "elsewhere" / "manifest.txt");
    std::filesystem::create_directories(work.path() / "twins");
    std::filesystem::copy_file(guide, work.path() / "twins" / "manifest.txt");
    // Folders a and b are made equal, each with the indexes the manifest names, so nothing on disk
    // can tell which one generate read.
    std::filesystem::copy(work.path() / "publish" / "master", work.path() / "twins" / "a",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(work.path() / "publish" / "master", work.path() / "twins" / "b",
                          std::filesystem::copy_options::recursive);
    // OLD as a manifest alone: its index and file are in the old folder, named with --old-files.
    std::filesystem::create_directories(work.path() / "old-alone");
    std::filesystem::copy_file(work.path() / "old" / "manifest.txt", work.path() / "old-alone" / "manifest.txt");

    // The line is taken by value, so putting "diff" in front does not touch the table's own copy.
    const auto run = [&](std::vector<std::string> line) {
        line.insert(line.begin(), "diff");
        return RunTool(line);
    };
    const std::string old = PathToUtf8(work.path() / "old");
    const Result beside = run({old, PathToUtf8(work.path() / "publish" / "master")});
    ASSERT_EQ(beside.status, kExitOk) << beside.err;
    // Takes the first row with its line end. If there were no line end, npos + 1 would wrap to 0
    // and give an empty string, which the next assertion catches. That matters because starts_with
    // an empty text is true for any output and the cases below would then pass unseen.
    const std::string patched = beside.out.substr(0, beside.out.find('\n') + 1);
    ASSERT_NE(patched.find(" with its chunk index\n"), std::string::npos) << beside.out;
    const std::string size = std::to_string(v2.size());
    // Cut off before the path that could not be read, which differs from run to run.
    const std::string whole = "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download (chunk index not used: its index: cannot read ";
    const std::string elsewhere = PathToUtf8(work.path() / "elsewhere" / "manifest.txt");

    struct Case {
        const char* what;
        std::vector<std::string> line;
        std::string row;                 // the start of the first line
        std::vector<std::string> notes;  // in the messages; none: no warning
    };
    // A folder beside the manifest is used without being named as long as one alone fits, and a
    // note says which was taken. With none or with two the tool does not choose: it counts the
    // file whole and asks for the option. The last two rows show the same for the old side, first
    // with --old-files and then without it.
    const Case cases[] = {
        {"the guide's layout", {old, PathToUtf8(guide)}, patched,
         {"NEW's files and chunk indexes: " + PathToUtf8(work.path() / "publish" / "master") +
          " (the folder beside " + PathToUtf8(guide) + " that holds the indexes it names)"}},
        {"the folder named", {old, elsewhere, "--new-files", PathToUtf8(work.path() / "publish" / "master")}, patched, {}},
        {"nowhere to be found", {old, elsewhere}, whole,
         {"warning: the chunk indexes NEW names are not beside " + elsewhere +
          " nor in a folder beside it: 1 changed file counts whole in this forecast; name the folder generate read "
          "with --new-files DIR\n"}},
        {"two folders could be it", {old, PathToUtf8(work.path() / "twins" / "manifest.txt")}, whole,
         {"several folders beside it hold them (" + PathToUtf8(work.path() / "twins" / "a") + ", " +
          PathToUtf8(work.path() / "twins" / "b") + ")", "--new-files DIR"}},
        {"OLD's folder named", {PathToUtf8(work.path() / "old-alone"), PathToUtf8(guide), "--old-files", old}, patched, {}},
        {"OLD's folder not named", {PathToUtf8(work.path() / "old-alone"), PathToUtf8(guide)},
         "CHANGED Data/Main.pak: " + size + " bytes, " + size + " to download (chunk index not used: the old version's index: cannot read ",
         {"the chunk indexes OLD names are not beside", "--old-files DIR"}},
    };
    for (const Case& c : cases) {
        const Result result = run(c.line);
        ASSERT_EQ(result.status, kExitOk) << c.what << "\n" << result.err;
        EXPECT_TRUE(result.out.starts_with(c.row)) << c.what << "\n" << result.out;
        // The first row has a note that is no warning, so this check is for rows without notes: a
        // folder named by the operator must give no complaint.
        if (c.notes.empty()) {
            EXPECT_EQ(result.err.find("warning"), std::string::npos) << c.what << "\n" << result.err;
        }
        for (const std::string& note : c.notes) {
            EXPECT_NE(result.err.find(note), std::string::npos) << c.what << "\n" << result.err;
        }
    }
    // A folder named wrongly ends the run. Falling back to the search would hide the mistyped
    // option behind a forecast that looks right.
    const Result missing = run({old, elsewhere, "--new-files", PathToUtf8(work.path() / "nowhere")});
    EXPECT_EQ(missing.status, kExitTrouble);
    EXPECT_NE(missing.err.find("--new-files " + PathToUtf8(work.path() / "nowhere") + ": not a folder"),
              std::string::npos)
        << missing.err;
}

// The good manifest stands as the old version in each case, so the failure comes from the new one.
// The output must stay empty: a partial forecast could be taken for a true one.
TEST(Diff, AManifestThePlayersRefuseOrCannotBeReadIsTrouble) {
    ScratchFolder work;
    const auto good = work.Write("good.txt", "Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const auto bad = work.Write("bad.txt", "Data/../Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    // The first manifest can be read but breaks the launcher's rule on paths, and the launcher's
    // own words are passed on. The other two cannot be opened, one as a file and one as a folder
    // in which manifest.txt is looked for.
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
