// generate and verify over real folders; check-site runs against nginx in site_test.sh.
#include "commands.h"

#include "tool_fixture.h"
#include "util/base64.h"

#include <gtest/gtest.h>


namespace quorvel::tool {
namespace {

using test::kAbcDigest;
using test::kEmptyDigest;
using test::Result;
using test::RunTool;
using test::ScratchFolder;

std::string Utf8(const std::filesystem::path& path) { return PathToUtf8(path); }

TEST(Generate, ListsEveryFileInByteOrderWithSlashes) {
    ScratchFolder client;
    client.Write("Main.exe", "abc");
    client.Write("Data/Local/Text File.bmd", "");
    client.Write("Dados/caf\xC3\xA9.txt", "abc");
    client.Write("Data/a-b.bmd", "abc");
    client.Write("Data-x", "");

    const Result result = RunTool({"generate", Utf8(client.path())});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out,
              std::string("Dados/caf\xC3\xA9.txt|3|") + kAbcDigest + "\n" +
                  "Data-x|0|" + kEmptyDigest + "\n" +
                  "Data/Local/Text File.bmd|0|" + kEmptyDigest + "\n" +
                  "Data/a-b.bmd|3|" + kAbcDigest + "\n" +
                  "Main.exe|3|" + kAbcDigest + "\n");
    EXPECT_NE(result.err.find("5 files listed"), std::string::npos) << result.err;
}

TEST(Generate, LeavesOutExcludedFilesAndFolders) {
    ScratchFolder client;
    client.Write("Main.exe", "abc");
    client.Write("LauncherOption.ini", "[Update]\n");
    client.Write("Data/Local/LauncherOption.ini", "[Screen]\n");
    client.Write("Logs/today.log", "x");
    client.Write("Data/keep.log", "x");

    const Result result =
        RunTool({"generate", Utf8(client.path()), "--exclude", "LauncherOption.ini", "--exclude=/Logs"});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, std::string("Data/keep.log|1|2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n") +
                              "Main.exe|3|" + kAbcDigest + "\n");
}

TEST(Generate, WarnsAboutFilesTheLauncherRewrites) {
    ScratchFolder client;
    client.Write("LauncherOption.ini", "[Update]\n");
    const Result result = RunTool({"generate", Utf8(client.path())});
    EXPECT_EQ(result.status, kExitOk);
    EXPECT_NE(result.err.find("warning: LauncherOption.ini is rewritten by the launcher"), std::string::npos)
        << result.err;
}

TEST(Generate, ListsTheLauncherExeLikeAnyFileAndRefusesAnOldImageLeftBeside) {
    ScratchFolder client;
    client.Write("Main.exe", "abc");
    client.Write("QuorvelLauncher.exe", "abc");
    const Result release = RunTool({"generate", Utf8(client.path())});
    ASSERT_EQ(release.status, kExitOk) << release.err;
    EXPECT_EQ(release.out, std::string("Main.exe|3|") + kAbcDigest + "\nQuorvelLauncher.exe|3|" + kAbcDigest + "\n");
    EXPECT_EQ(release.err.find("warning"), std::string::npos) << release.err;

    // The launcher refuses to list a name its run writes beside files: the manifest would fail.
    client.Write("QuorvelLauncher.exe.quorvel.old", "abc");
    const Result leftover = RunTool({"generate", Utf8(client.path())});
    EXPECT_EQ(leftover.status, kExitFindings);
    EXPECT_EQ(leftover.out, "");
    EXPECT_NE(leftover.err.find("refused: QuorvelLauncher.exe.quorvel.old: the launcher writes names ending in "
                                ".quorvel.old"),
              std::string::npos)
        << leftover.err;
    const Result excluded = RunTool({"generate", Utf8(client.path()), "--exclude", "*.quorvel.old"});
    EXPECT_EQ(excluded.out, release.out);
    EXPECT_EQ(excluded.err.find("warning"), std::string::npos) << excluded.err;
}

// A master copy the operator played from holds the launcher's support log: the player's own.
TEST(Generate, LeavesOutTheLaunchersSupportLog) {
    ScratchFolder client;
    client.Write("Main.exe", "abc");
    client.Write("QuorvelLauncher.log", "2027-01-03 14:25:07.123 launcher 1.0.0 started\r\n");
    client.Write("quorvellauncher.LOG.1", "older");
    client.Write("Data/QuorvelLauncher.log", "abc");  // not the launcher's: it writes only at the top
    const Result result = RunTool({"generate", Utf8(client.path())});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, std::string("Data/QuorvelLauncher.log|3|") + kAbcDigest + "\nMain.exe|3|" + kAbcDigest + "\n");
    EXPECT_NE(result.err.find("not listing QuorvelLauncher.log: the launcher writes it for the player"), std::string::npos)
        << result.err;
}

TEST(Generate, RefusesNamesThatWouldFailOnPlayersMachinesAndWritesNothing) {
    struct Case {
        const char* name;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"#notes.txt", "comment"},          // its line would read as a comment
        {"Data/sub:stream", "':'"},
        {"Data/CON.txt", "reserved device name"},
        {"Data/lpt\xC2\xB2.txt", "reserved device name"},
        {"Data/trailing.", "ends with a dot"},
        {"pipe|name", "'|'"},
        {"\xEF\xBB\xBFMain.exe", "the launcher would read the name as"},  // a byte order mark
        {"Data/x.bmd.quorvel.tmp", "the launcher writes names ending in .quorvel.tmp"},
        {"Data/x.bmd.Quorvel.TMP", "the launcher writes names ending in .quorvel.tmp"},
    };
    int tried = 0;
    for (const Case& c : cases) {
        ScratchFolder client;
        client.Write("Main.exe", "abc");
        if (!client.TryWrite(c.name, "abc")) continue;  // a name this platform cannot make at all
        ++tried;
        const Result result = RunTool({"generate", Utf8(client.path())});
        EXPECT_EQ(result.status, kExitFindings) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_NE(result.err.find(c.reasonPart), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find("no manifest written"), std::string::npos) << result.err;
    }
    EXPECT_GE(tried, 2);
}

#ifndef _WIN32
// Only a case-sensitive file system can hold both names; beyond ASCII as Windows upper-cases them.
TEST(Generate, RefusesNamesThatAreOneFileOnWindows) {
    const std::pair<const char*, const char*> pairs[] = {
        {"Data/MAIN.bmd", "Data/Main.bmd"},
        {"Data/\xCE\x86.bin", "Data/\xCE\xAC.bin"},                // Greek alpha with tonos
        {"\xD0\x96.txt", "\xD0\xB6.txt"},                          // Cyrillic zhe
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // full-width A
    };
    for (const auto& [first, second] : pairs) {
        ScratchFolder client;
        client.Write(first, "abc");
        client.Write(second, "abc");
        const Result result = RunTool({"generate", Utf8(client.path())});
        EXPECT_EQ(result.status, kExitFindings) << first;
        EXPECT_NE(result.err.find(std::string(first) + " and " + second), std::string::npos) << result.err;
    }
}
#endif

// A folder without the game at its top is likely a folder of the client, or the one above it: the
// manifest is still written (exit 0), with a warning that names the folder that holds the game.
TEST(Generate, WarnsWhenTheFolderHoldsNoGameAndNamesTheLikelyClientFolder) {
    ScratchFolder work;
    work.Write("v4/Main.exe", "abc");
    work.Write("v4/Data/Main.pak", "abc");
    work.Write("v4/Data/Local/Text.bmd", "abc");
    work.Write("other/Game.exe", "abc");
    work.Write("lower/main.exe", "abc");
    work.Write("deeper/readme.txt", "abc");
    const std::string v4 = Utf8(work.path() / "v4");
    const std::string data = Utf8(work.path() / "v4" / "Data");
    struct Case {
        std::string folder;
        std::vector<std::string> options;
        std::vector<std::string> warning;  // parts of the one warning; empty: none
    };
    const Case cases[] = {
        {v4, {}, {}},
        {v4 + "/", {}, {}},
        {Utf8(work.path() / "lower"), {}, {}},  // Windows finds main.exe as Main.exe
        {Utf8(work.path() / "other"), {"--main-exe", "Game.exe"}, {}},
        {data, {},
         {"warning: " + data + " holds no Main.exe at its top, where the launcher starts the game; the client "
          "folder is likely " + v4 + ", which holds it\n"}},
        {data + "/", {}, {"the client folder is likely " + v4 + ", which holds it\n"}},
        {Utf8(work.path()), {}, {"the client folder is likely ", v4}},  // one level down
        {Utf8(work.path() / "deeper"), {},
         {"holds no Main.exe at its top, where the launcher starts the game; is it the client folder? (--main-exe "
          "NAME for a game of another name)\n"}},
        {v4, {"--main-exe", "Game.exe"}, {"holds no Game.exe at its top"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> line = {"generate", c.folder};
        line.insert(line.end(), c.options.begin(), c.options.end());
        const Result result = RunTool(line);
        EXPECT_EQ(result.status, kExitOk) << c.folder << "\n" << result.err;
        EXPECT_NE(result.out, "") << c.folder;
        if (c.warning.empty()) {
            EXPECT_EQ(result.err.find("warning"), std::string::npos) << c.folder << "\n" << result.err;
        }
        for (const std::string& part : c.warning) {
            EXPECT_NE(result.err.find(part), std::string::npos) << c.folder << "\n" << result.err;
        }
    }
    const Result empty = RunTool({"generate", v4, "--main-exe="});
    EXPECT_EQ(empty.status, kExitTrouble);
    EXPECT_NE(empty.err.find("--main-exe needs"), std::string::npos) << empty.err;
}

// A site folder holds the chunk indexes the tool wrote beside the files; they are no client files.
TEST(Generate, LeavesOutTheChunkIndexesBesideTheFiles) {
    ScratchFolder client;
    client.Write("Data/x.bmd", "abc");
    client.Write("Data/x.bmd.quorvel-chunks", "index");
    client.Write("Data/y.pak.QUORVEL-CHUNKS", "index");  // one name on Windows
    const Result result = RunTool({"generate", Utf8(client.path())});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, std::string("Data/x.bmd|3|") + kAbcDigest + "\n");
}

TEST(Generate, AFolderWithoutFilesIsRefusedUnlessAnEmptyManifestIsMeant) {
    ScratchFolder client;
    client.Write("Logs/today.log", "x");  // excluded below: the folder then lists nothing
    const Result refused = RunTool({"generate", Utf8(client.path()), "--exclude", "*.log"});
    EXPECT_EQ(refused.status, kExitFindings);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("holds no file to list"), std::string::npos) << refused.err;
    const Result allowed = RunTool({"generate", Utf8(client.path()), "--exclude", "*.log", "--allow-empty"});
    EXPECT_EQ(allowed.status, kExitOk) << allowed.err;
    EXPECT_EQ(allowed.out, "");
}

// The served manifest is replaced only by a whole new one: every refusal leaves it byte for byte.
TEST(Generate, OutputFileIsReplacedWholeOrNotAtAll) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // besides the manifest itself
        std::vector<std::string> extra;                          // further arguments
        int status;
    };
    const std::string old = "Old.bin|3|" + std::string(kAbcDigest) + "\n";
    const Case cases[] = {
        {"a name players cannot store", {{"Main.exe", "abc"}, {"Data/CON.txt", "x"}}, {}, kExitFindings},
        {"no file to list", {}, {}, kExitFindings},
        {"a good folder", {{"Main.exe", "abc"}}, {}, kExitOk},
        {"nothing, meant", {}, {"--allow-empty"}, kExitOk},
    };
    for (const Case& c : cases) {
        ScratchFolder site;
        const auto manifest = site.Write("update/manifest.txt", old);
        bool made = true;
        for (const auto& [name, bytes] : c.files) made = made && site.TryWrite("update/" + name, bytes);
        if (!made) continue;  // a name this platform cannot make at all
        std::vector<std::string> line = {"generate", Utf8(site.path() / "update"), "-o", Utf8(manifest)};
        line.insert(line.end(), c.extra.begin(), c.extra.end());
        const Result result = RunTool(line);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.what;
        const std::string now = test::ReadAll(manifest);
        if (c.status != kExitOk) {
            EXPECT_EQ(now, old) << c.what;
        } else {
            // The manifest being written is no client file of its own folder.
            std::string expected;
            for (const auto& [name, bytes] : c.files) expected += name + "|3|" + kAbcDigest + "\n";
            EXPECT_EQ(now, expected) << c.what;
        }
        // Nothing left beside it: no temporary file, no second manifest.
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(site.path() / "update")) {
            entries += entry.path().filename().string().ends_with(".tmp") ? 100 : 1;
        }
        EXPECT_EQ(entries, 1 + c.files.size()) << c.what;
    }
}

TEST(Generate, AMissingFolderIsTrouble) {
    ScratchFolder client;
    const Result result = RunTool({"generate", Utf8(client.path() / "nowhere")});
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_NE(result.err.find("is not a folder"), std::string::npos);
}

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_.Write("Main.exe", "abc");
        client_.Write("Data/Local/Text File.bmd", "abc");
        client_.Write("Dados/caf\xC3\xA9.txt", "abc");
        client_.Write("Data/same-size.bmd", "abc");
    }

    Result Verify(const std::string& manifest) {
        const auto file = work_.Write("manifest.txt", manifest);
        return RunTool({"verify", Utf8(client_.path()), Utf8(file)});
    }

    ScratchFolder client_;
    ScratchFolder work_;
};

TEST_F(VerifyTest, ListsNothingForACurrentClient) {
    const std::string digest = kAbcDigest;
    const Result result = Verify("\xEF\xBB\xBF# published\r\nMain.exe|3|" + digest + "\r\nData\\Local\\Text File.bmd|3|" +
                                 digest + "\n" + "Dados/caf\xC3\xA9.txt|3|" + digest);
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("0 of 3 listed files"), std::string::npos) << result.err;
}

TEST_F(VerifyTest, ListsMissingOtherSizeAndOtherDigestInManifestOrder) {
    const std::string digest = kAbcDigest;
    const Result result = Verify("Data/same-size.bmd|3|" + std::string(kEmptyDigest) + "\n" +  // other digest
                                 "Main.exe|4|" + digest + "\n" +                              // other size
                                 "Data\\gone.bmd|3|" + digest + "\n" +                        // missing
                                 "Data/Local|3|" + digest + "\n" +                            // a folder
                                 "Dados/caf\xC3\xA9.txt|3|" + digest + "\n");                 // current
    EXPECT_EQ(result.status, kExitFindings);
    EXPECT_EQ(result.out, "Data/same-size.bmd\nMain.exe\nData\\gone.bmd\nData/Local\n");
    EXPECT_NE(result.err.find("4 of 5 listed files would be downloaded (2 missing or unreadable, 1 of another size, "
                              "1 with another digest)"),
              std::string::npos)
        << result.err;
}

TEST_F(VerifyTest, ReportsTheLaunchersMessageForAManifestItRefuses) {
    const struct {
        std::string manifest;
        const char* message;
    } cases[] = {
        {"# ok\nMain.exe|3\n", "Manifesto invalido na linha 2"},
        {"Data/../Main.exe|3|x\n", "Caminho inseguro no manifesto: Data/../Main.exe"},
        {std::string("Main.exe\0|3|x\n", 14), "Caminho inseguro no manifesto: Main.exe<U+0000>"},
        {"Main.exe::$DATA|3|x\n", "Caminho inseguro no manifesto: Main.exe::$DATA"},
        {"Data/COM\xC2\xB9|3|x\n", "Caminho inseguro no manifesto: Data/COM\xC2\xB9"},
        {"Data/Local/|3|x\n", "Caminho inseguro no manifesto: Data/Local/"},
        {"Data/Local/...|3|x\n", "Caminho inseguro no manifesto: Data/Local/..."},
        {"Main.exe|abc|x\n", "Tamanho invalido no manifesto, linha 1"},
        {"Main.exe|3|abc\n", "SHA-256 invalido no manifesto, linha 1"},
    };
    for (const auto& c : cases) {
        const Result result = Verify(c.manifest);
        EXPECT_EQ(result.status, kExitTrouble) << c.manifest;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// The launcher strips one byte order mark; every command that reads a manifest refuses a second
// one rather than read the first line otherwise than the launcher does.
TEST(ManifestBytes, EveryReadingCommandRefusesTwoByteOrderMarks) {
    ScratchFolder work;
    work.Write("client/Main.exe", "abc");
    const std::string line = "Main.exe|3|" + std::string(kAbcDigest) + "\n";
    const auto once = work.Write("once.txt", "\xEF\xBB\xBF" + line);
    const auto twice = work.Write("twice.txt", "\xEF\xBB\xBF\xEF\xBB\xBF" + line);
    work.Write("twice.txt.sig", "AAAA\n");
    const std::string key = EncodeBase64(std::string(64, '\x07'));
    const std::vector<std::vector<std::string>> lines = {
        {"verify", Utf8(work.path() / "client"), "MANIFEST"},
        {"diff", Utf8(once), "MANIFEST"},
        {"verify-signature", "MANIFEST", "--public-key", key},
    };
    for (std::vector<std::string> command : lines) {
        for (std::string& argument : command) {
            if (argument == "MANIFEST") argument = Utf8(twice);
        }
        const Result result = RunTool(command);
        EXPECT_NE(result.status, kExitOk) << command[0];
        EXPECT_NE((result.out + result.err).find("two byte order marks"), std::string::npos)
            << command[0] << ": " << result.out << result.err;
    }
    const Result readable = RunTool({"verify", Utf8(work.path() / "client"), Utf8(once)});
    EXPECT_EQ(readable.status, kExitOk) << readable.err;
}

TEST(CommandLine, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"publish"},
        {"generate"},
        {"generate", "a", "b"},
        {"generate", "a", "--exclude"},
        {"verify", "a"},
        {"check-site"},
        {"check-site", "https://x/", "--exclude", "y"},
        {"generate", "a", "--manifest", "m.txt"},
        {"verify", "a", "b", "--bogus"},
        {"generate", "a", "-o"},
        {"generate", "a", "-o", "m.txt", "--output", "n.txt"},
        {"generate", "a", "--allow-empty=1"},
        {"generate", "a", "--sizes-only"},
        {"check-site", "www.quorvel.example/update/"},  // no scheme: refused, not tried as HTTP
        {"check-site", "ftp://x/update/"},
        {"diff", "a"},
        {"diff", "a", "b", "c"},
    };
    for (const auto& line : lines) {
        const Result result = RunTool(line);
        EXPECT_EQ(result.status, kExitTrouble) << (line.empty() ? "" : line[0]);
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(RunTool({"--help"}).status, kExitOk);
    EXPECT_NE(RunTool({"generate", "--help"}).out.find("check-site BASE_URL"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::tool
