// diff over two generated versions of a client, with the bytes a player holding the first one
// downloads to reach the second.
#include "commands.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

namespace quorvel::tool {
namespace {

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
