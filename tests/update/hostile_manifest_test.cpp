// Manifests written to hurt, through UpdateClient against the loopback server: every line
// below is refused before anything is requested or written, so the installed client stays as it
// was byte for byte and no download file is left behind.
#include "update/client_updater.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "util/text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ReadFileBytes;
using test::WriteFileBytes;

const std::string kInstalledGame = "MZ game v1.0";  // 12 bytes, as the hostile lines list
const std::string kZeroDigest(64, '0');

class HostileManifest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(client / L"Main.exe", kInstalledGame);
        WriteFileBytes(client / L"LauncherOption.ini", "[Video]\r\nWidth=1024\r\n");
        WriteFileBytes(client / L"Data" / L"x" / L"Player.bmd", "player model");
        config.baseUrl = server.Url("/update/");
    }
    void TearDown() override { test::RemoveTreeVerbatim(root.path()); }

    // Runs the update on `manifest` and checks that it ended with the refusal of `shownPath` on
    // `line` and that nothing but the manifest was asked for and nothing on disk changed.
    void ExpectRefusedAndNothingTouched(const std::string& manifest, const std::wstring& shownPath, int line) {
        ExpectRefusalAndNothingTouched(manifest, L"Caminho inseguro no manifesto: " + shownPath + L" (linha " +
                                                     std::to_wstring(line) + L")");
    }
    void ExpectRefusalAndNothingTouched(const std::string& manifest, const std::wstring& message) {
        server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
        const std::vector<fs::path> temporaryBefore = test::TemporaryFilesBelow(root.path());
        const test::TreeSnapshot before = test::SnapshotTree(root.path());

        EXPECT_FALSE(test::RunUpdate(client, config, progress.Callback(), cancel, error));
        EXPECT_EQ(error, message);
        EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}));
        EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), kInstalledGame);
        EXPECT_EQ(test::TemporaryFilesBelow(root.path()), temporaryBefore);
        EXPECT_EQ(test::SnapshotTree(root.path()), before);
    }

    test::TempDir root;
    fs::path client = root / L"Jogos" / L"Quorvel Client";
    test::HttpTestServer server;
    LauncherConfig config;
    test::ProgressLog progress;
    StopSignal cancel;
    std::wstring error;
};

// "Main.exe" followed by U+0000: Windows sees "Main.exe" for both the target and its download
// file, so accepting the line would truncate and then remove the installed game.
const std::string kNulLine = std::string("Main.exe\0|12|", 13) + kZeroDigest + "\n";

TEST_F(HostileManifest, ANulInThePathKeepsTheGameWhenTheFileIsMissingOnTheSite) {
    server.ServeDefault(HttpResponse::Status(404));
    ExpectRefusedAndNothingTouched(kNulLine, L"Main.exe<U+0000>", 1);
}

TEST_F(HostileManifest, ANulInThePathKeepsTheGameWhenTheSiteSendsOtherBytes) {
    server.ServeDefault(HttpResponse::Ok("MZ game v6.6"));  // right size, wrong digest
    ExpectRefusedAndNothingTouched(kNulLine, L"Main.exe<U+0000>", 1);
}

struct HostileLine {
    const char* name;
    std::string path;       // UTF-8, as written in the manifest
    std::wstring shown;     // as the refusal names it
};
void PrintTo(const HostileLine& value, std::ostream* out) { *out << value.name; }

class HostileManifestLine : public HostileManifest, public testing::WithParamInterface<HostileLine> {};

// The site would serve a matching file for any of these, so only the path rules stand between
// the line and the disk. A good line comes first: the whole manifest is refused, not the line.
TEST_P(HostileManifestLine, IsRefusedBeforeAnythingIsRequested) {
    server.ServeDefault(HttpResponse::Ok("payload"));
    const std::string manifest = test::ManifestLine("Main.exe", "payload") + test::ManifestLine(GetParam().path, "payload");
    ExpectRefusedAndNothingTouched(manifest, GetParam().shown, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileManifestLine,
    testing::Values(
        HostileLine{"NulBeforeAnExtension", std::string("Main.exe\0.bmd", 13), L"Main.exe<U+0000>.bmd"},
        HostileLine{"NulInAFolder", std::string("Data\0/x/Player.bmd", 18), L"Data<U+0000>/x/Player.bmd"},
        HostileLine{"StartOfHeading", "Main.exe\x01", L"Main.exe<U+0001>"},
        // Saved in another code page: the bytes that are not UTF-8 are shown as they are.
        HostileLine{"NotUtf8", "Dados/caf\xE9.txt", L"Dados/caf\\xE9.txt"},
        HostileLine{"Tab", "Main.exe\t", L"Main.exe<U+0009>"},
        HostileLine{"CarriageReturnInside", "Main\r.exe", L"Main<U+000D>.exe"},
        HostileLine{"Unit1F", "Data/x/Player.bmd\x1F", L"Data/x/Player.bmd<U+001F>"},
        HostileLine{"StreamOnAFolderName", "Data:x", L"Data:x"},
        HostileLine{"DataStreamOfTheGame", "Main.exe::$DATA", L"Main.exe::$DATA"},
        HostileLine{"HiddenStreamOfTheSettings", "LauncherOption.ini:hidden", L"LauncherOption.ini:hidden"},
        HostileLine{"StreamDeeper", "Data/x/Player.bmd:s", L"Data/x/Player.bmd:s"},
        HostileLine{"SuperscriptCom1", "COM\xC2\xB9", L"COM\u00B9"},
        HostileLine{"SuperscriptCom2WithExtension", "Data/com\xC2\xB2.bmd", L"Data/com\u00B2.bmd"},
        HostileLine{"SuperscriptCom3", "cOm\xC2\xB3", L"cOm\u00B3"},
        HostileLine{"SuperscriptLpt1BlankThenExtension", "Data\\LPT\xC2\xB9 .txt", L"Data\\LPT\u00B9 .txt"},
        HostileLine{"SuperscriptLpt2AsAFolder", "lpt\xC2\xB2/x.bmd", L"lpt\u00B2/x.bmd"},
        HostileLine{"SuperscriptLpt3", "Data/x/Lpt\xC2\xB3", L"Data/x/Lpt\u00B3"},
        HostileLine{"TrailingSlash", "Data/x/", L"Data/x/"},
        HostileLine{"TrailingBackslash", "Data\\x\\", L"Data\\x\\"},
        HostileLine{"LastElementDot", "Data/x/.", L"Data/x/."},
        HostileLine{"DotAfterThreeDots", "Data/.../.", L"Data/.../."},
        HostileLine{"DotAfterABlankFolder", "Data/x. /.", L"Data/x. /."},
        HostileLine{"ThreeDotsNameTheFolder", "Data/x/...", L"Data/x/..."},
        HostileLine{"BlankAndDotsNameTheFolder", "Data/x/ ..", L"Data/x/ .."}),
    quorvel::test::CaseName());

struct TwoSpellings {
    const char* name;
    std::wstring first;
    std::wstring second;
};
void PrintTo(const TwoSpellings& value, std::ostream* out) { *out << value.name; }

class HostileManifestListedTwice : public HostileManifest, public testing::WithParamInterface<TwoSpellings> {
protected:
    std::string Line(const std::wstring& path, std::string_view content) {
        return test::ManifestLine(WideToUtf8(path), content);
    }
};

// Two lines for one file with other contents would download both into it on every start, the file
// flipping between them (or failing on a sharing violation with parallel downloads).
TEST_P(HostileManifestListedTwice, WithOtherContentsIsRefusedBeforeAnythingIsRequested) {
    server.ServeDefault(HttpResponse::Ok("payload"));
    ExpectRefusalAndNothingTouched(
        Line(L"Main.exe", "payload") + Line(GetParam().first, "payload") + Line(GetParam().second, "payload 2"),
        L"Arquivo listado duas vezes no manifesto: " + GetParam().first + L" e " + GetParam().second +
            L" (linhas 2 e 3)");
}

TEST_P(HostileManifestListedTwice, WithTheSameContentsIsDownloadedOnce) {
    server.ServeDefault(HttpResponse::Ok("payload"));
    server.Serve("/update/manifest.txt",
                 HttpResponse::Ok(Line(GetParam().first, "payload") + Line(GetParam().second, "payload")));
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << WideToUtf8(error);
    EXPECT_EQ(ReadFileBytes(client / fs::path(GetParam().first)), "payload");
    EXPECT_EQ(server.RequestedTargets().size(), 2u) << "the manifest and the file once";
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// Pairs the system's own upper-casing makes one name; beyond ASCII a fold of ASCII letters alone
// would give them two keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileManifestListedTwice,
    testing::Values(TwoSpellings{"AsciiCase", L"Dados/Config.txt", L"Dados/config.txt"},
                    TwoSpellings{"FolderCase", L"Data/x/Player.bmd", L"data/X/Player.bmd"},
                    TwoSpellings{"LatinAccent", L"Dados/Caf\u00E9.txt", L"Dados/CAF\u00C9.txt"},
                    TwoSpellings{"GreekTonos", L"Data/\u0386.bin", L"Data/\u03AC.bin"},
                    TwoSpellings{"Cyrillic", L"Data/\u0414\u0430\u043D\u043D\u044B\u0435", L"Data/\u0434\u0430\u043D\u043D\u044B\u0435"},
                    TwoSpellings{"Armenian", L"\u0531.bin", L"\u0561.bin"},
                    TwoSpellings{"FullWidth", L"Data/\uFF21", L"Data/\uFF41"},
                    TwoSpellings{"LatinExtended", L"\u01C4.txt", L"\u01C6.txt"},
                    TwoSpellings{"Spelling", L"Data/x/Player.bmd", L"Data\\x\\Player.bmd."}),
    quorvel::test::CaseName());

// The download file of one entry listed as another: the run would rename it onto the first file, or
// delete it when that download fails.
TEST_F(HostileManifest, AListedDownloadFileIsRefusedWithBothFilesUntouched) {
    WriteFileBytes(client / L"Data" / L"x.bmd", "model v1");
    WriteFileBytes(client / L"Data" / L"x.bmd.quorvel.tmp", "listed too");
    server.ServeDefault(HttpResponse::Ok("payload"));
    ExpectRefusalAndNothingTouched(
        test::ManifestLine("Data/x.bmd", "payload") + test::ManifestLine("Data/x.bmd.quorvel.tmp", "payload"),
        L"Nome reservado ao launcher no manifesto: Data/x.bmd.quorvel.tmp (linha 2)");
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"x.bmd"), "model v1");
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"x.bmd.quorvel.tmp"), "listed too");
}

// Names that are ordinary on Windows keep working next to the new rules.
TEST_F(HostileManifest, NamesNearTheRefusedOnesStillUpdate) {
    const std::vector<std::string> paths = {"Data/COM\xC2\xB9x.bmd", "Data/x/.hidden", "Data/x/a..b", "Dados/Ma\xC3\xA7\xC3\xA3"};
    std::string manifest;
    for (const std::string& path : paths) manifest += test::ManifestLine(path, "payload");
    server.ServeDefault(HttpResponse::Ok("payload"));
    server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));

    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << WideToUtf8(error);
    for (const std::string& path : paths) EXPECT_EQ(ReadFileBytes(client / fs::path(Utf8ToWide(path))), "payload");
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), kInstalledGame);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

}  // namespace
}  // namespace quorvel
