// generate writing chunk indexes beside the big files and naming them in the manifest.
#include "commands.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quorvel::tool {
namespace {

using test::RandomBytes;
using test::ReadAll;
using test::Result;
using test::RunTool;
using test::ScratchFolder;

std::vector<ChunkIndexReference> References(const std::string& manifest) {
    std::vector<ChunkIndexReference> references;
    std::string error;
    EXPECT_TRUE(ReadChunkIndexLines(manifest, references, error)) << error;
    return references;
}

TEST(GenerateChunks, IndexesFilesFromOneMebibyteAndNamesThemInTheManifest) {
    ScratchFolder client;
    const auto big = client.Write("Data/Main.pak", RandomBytes(1024 * 1024, 1));
    client.Write("Data/Small.bmd", RandomBytes(1024 * 1024 - 1, 2));

    const Result first = RunTool({"generate", PathToUtf8(client.path()), "-o", PathToUtf8(client.path() / "manifest.txt")});
    ASSERT_EQ(first.status, kExitOk) << first.err;
    EXPECT_NE(first.err.find("1 chunk index written"), std::string::npos) << first.err;
    const std::string manifest = ReadAll(client.path() / "manifest.txt");
    const auto references = References(manifest);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].path, "Data/Main.pak");
    EXPECT_EQ(ReferencedIndexProblem(references[0], ReadAll(ChunkIndexFileOf(big)), big), "");
    EXPECT_FALSE(std::filesystem::exists(client.path() / "Data" / "Small.bmd.quorvel-chunks"));

    // Generated again, the index it wrote is no client file and the manifest stays the same.
    const Result second = RunTool({"generate", PathToUtf8(client.path()), "-o", PathToUtf8(client.path() / "manifest.txt")});
    ASSERT_EQ(second.status, kExitOk) << second.err;
    EXPECT_EQ(ReadAll(client.path() / "manifest.txt"), manifest);
}

TEST(GenerateChunks, FollowsTheThresholdOrWritesNoIndexAtAll) {
    ScratchFolder client;
    client.Write("Main.pak", RandomBytes(5000, 3));
    client.Write("Tiny.txt", "abc");

    const Result lowered = RunTool({"generate", PathToUtf8(client.path()), "--chunks-min-size", "4096"});
    ASSERT_EQ(lowered.status, kExitOk) << lowered.err;
    const auto references = References(lowered.out);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].path, "Main.pak");

    std::filesystem::remove(client.path() / "Main.pak.quorvel-chunks");
    const Result none = RunTool({"generate", PathToUtf8(client.path()), "--chunks-min-size=1", "--no-chunks"});
    EXPECT_EQ(none.status, kExitTrouble);
    const Result off = RunTool({"generate", PathToUtf8(client.path()), "--no-chunks"});
    ASSERT_EQ(off.status, kExitOk) << off.err;
    EXPECT_EQ(off.out.find("#quorvel-chunks:"), std::string::npos) << off.out;
    EXPECT_FALSE(std::filesystem::exists(client.path() / "Main.pak.quorvel-chunks"));
}

TEST(GenerateChunks, RefusesAThresholdThatIsNoNumber) {
    ScratchFolder client;
    client.Write("Main.pak", "abc");
    for (const char* threshold : {"0", "1M", "-5", ""}) {
        const Result result = RunTool({"generate", PathToUtf8(client.path()), "--chunks-min-size", threshold});
        EXPECT_EQ(result.status, kExitTrouble) << threshold;
        EXPECT_NE(result.err.find("--chunks-min-size needs a number"), std::string::npos) << result.err;
    }
}

// verify on the operator's folder that generate wrote the indexes into: each index named must be
// there and describe its file; a player's folder, which holds none, is not held to that.
TEST(GenerateChunks, VerifyReportsAnIndexThatNoLongerDescribesItsFile) {
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> change;
        int status;
        const char* listed;   // verify's list of files to download
        const char* message;  // in its messages
    };
    const auto chunks = [](const ScratchFolder& client, const char* name) {
        return client.path() / "Data" / (std::string(name) + ".pak.quorvel-chunks");
    };
    const Case cases[] = {
        {"intact", [](const ScratchFolder&) {}, kExitOk, "", "2 chunk indexes match their files"},
        {"file changed after generate",
         [](const ScratchFolder& client) { client.Write("Data/Main.pak", RandomBytes(300 * 1024, 9)); }, kExitFindings,
         "Data/Main.pak\n", "INDEX Data/Main.pak: the chunk index does not match: chunk 1 (bytes 0 to "},
        {"index removed", [&](const ScratchFolder& client) { std::filesystem::remove(chunks(client, "Main")); },
         kExitFindings, "", "INDEX Data/Main.pak: its chunk index is not beside it"},
        {"index of the other file",
         [&](const ScratchFolder& client) {
             client.Write("Data/Main.pak.quorvel-chunks", ReadAll(chunks(client, "Other")));
         },
         kExitFindings, "", "INDEX Data/Main.pak: index of another version of Data/Main.pak: published before the file?"},
        {"index of the version before, left beside the new file",
         [&](const ScratchFolder& client) {
             const std::string earlier = ReadAll(chunks(client, "Main"));
             client.Write("Data/Main.pak", RandomBytes(300 * 1024, 9));
             RunTool({"generate", PathToUtf8(client.path()), "-o", PathToUtf8(client.path() / "manifest.txt"),
                      "--chunks-min-size", "65536"});
             client.Write("Data/Main.pak.quorvel-chunks", earlier);
         },
         kExitFindings, "", "INDEX Data/Main.pak: index of another version of Data/Main.pak: published before the file?"},
        {"a player's folder, without indexes",
         [&](const ScratchFolder& client) {
             std::filesystem::remove(chunks(client, "Main"));
             std::filesystem::remove(chunks(client, "Other"));
         },
         kExitOk, "", "indexes not checked"},
    };
    for (const Case& c : cases) {
        ScratchFolder client;
        client.Write("Data/Main.pak", RandomBytes(300 * 1024, 7));
        client.Write("Data/Other.pak", RandomBytes(300 * 1024, 8));
        client.Write("Main.exe", "MZ");
        const auto manifest = client.path() / "manifest.txt";
        ASSERT_EQ(RunTool({"generate", PathToUtf8(client.path()), "-o", PathToUtf8(manifest), "--chunks-min-size",
                           "65536"})
                      .status,
                  kExitOk);
        c.change(client);
        const Result result = RunTool({"verify", PathToUtf8(client.path()), PathToUtf8(manifest)});
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
        EXPECT_EQ(result.out, c.listed) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << "\n" << result.err;
    }
}

}  // namespace
}  // namespace quorvel::tool
