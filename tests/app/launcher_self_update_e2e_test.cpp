// The real launcher exe updating itself under Wine: the site publishes a new QuorvelLauncher.exe
// (the same program with bytes appended, so it still starts), the running launcher puts it in
// place, and the next start clears away the old image.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/settings_file.h"
#include "app_harness.h"
#include "launcher_process.h"
#include "linux_side.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

class LauncherSelfUpdate : public ::testing::Test {
protected:
    LauncherSelfUpdate()
        : work(Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          display(work.path()),
          exe(work.client() / L"QuorvelLauncher.exe"),
          oldImage(work.client() / L"QuorvelLauncher.exe.quorvel.old"),
          published(work.path() / L"site") {
        // Downloads run side by side: a held answer must not keep the server from the others.
        site.ServeConcurrently();
        fs::copy_file(LauncherExe(), exe);
        originalExe = ReadFileBytes(exe);
        newExe = originalExe + '\0' + "quorvel test: launcher, nova versao\n";
        fs::create_directories(published);
        WriteFileBytes(published / L"QuorvelLauncher.exe", newExe);
        site.Serve("/update/QuorvelLauncher.exe", HttpResponse::Ok(newExe));

        Set(L"Update", L"BaseUrl", site.Url("/update/"));
        Set(L"Update", L"AutoUpdate", L"1");
        Set(L"News", L"Url", L"http://127.0.0.1:9/dados/noticias.txt");
        Set(L"Registry", L"Path", registry.path());
    }

    void Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) const {
        WriteIniString((work.client() / L"LauncherOption.ini").wstring(), section, key, value);
    }
    std::string LauncherLine() const {
        return ManifestLine(work.path(), "QuorvelLauncher.exe", published / L"QuorvelLauncher.exe");
    }
    // Asked without opening the exe: a reader without delete sharing would make its rename fail.
    bool NewExeInPlace() const {
        std::error_code error;
        return fs::exists(oldImage, error) && fs::file_size(exe, error) == newExe.size() && !error;
    }
    bool NoDownloadFilesLeft() const {
        for (const auto& item : fs::directory_iterator(work.client())) {
            if (item.path().native().ends_with(L".quorvel.tmp")) return false;
        }
        return true;
    }

    // Closes an idle launcher and waits for it to end.
    static void Close(Launcher& launcher) {
        PostMessageW(launcher.window(), WM_CLOSE, 0, 0);
        DWORD exitCode = 99;
        EXPECT_TRUE(launcher.WaitForExit(exitCode));
        EXPECT_EQ(exitCode, 0u);
    }

    // The launcher under the exe's name starts, without an automatic update, and removes the old
    // image on its way.
    void StartsAgainAndClearsTheOldImage() {
        Set(L"Update", L"AutoUpdate", L"0");
        Launcher next(display, work.path(), exe);
        ASSERT_TRUE(next.WaitForWindow()) << "the exe under the launcher's name starts: "
                                          << ReadFileBytes(work.path() / L"launcher.log");
        EXPECT_FALSE(fs::exists(oldImage)) << "the next start removes the old image";
        Close(next);
    }

    WorkDir work;
    PrivateDisplay display;
    TestRegistryKey registry;
    HttpTestServer site;
    const fs::path exe;
    const fs::path oldImage;
    const fs::path published;
    std::string originalExe;
    std::string newExe;
};

TEST_F(LauncherSelfUpdate, NewExeTakesTheNameWhileTheOldOneRuns_AndTheNextStartRemovesTheOldImage) {
    ASSERT_TRUE(display.ok());
    fs::copy_file(QUORVEL_TEST_GAME_EXE, work.client() / L"Main.exe");
    WriteFileBytes(work.client() / L"Main.options", "--lifetime-ms=30000\n");
    site.Serve("/update/manifest.txt", HttpResponse::Ok("# launcher release\n" + LauncherLine()));

    Launcher launcher(display, work.path(), exe);
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    ASSERT_TRUE(WaitFor([&] { return NewExeInPlace(); }));
    EXPECT_EQ(ReadFileBytes(exe), newExe);
    EXPECT_EQ(ReadFileBytes(oldImage), originalExe) << "the running image moved aside";
    EXPECT_TRUE(launcher.Running());
    EXPECT_TRUE(NoDownloadFilesLeft());
    // The run ends with a full bar and the status line saying a restart brings the new launcher.
    EXPECT_TRUE(
        WaitFor([&] { return ProgressBarFull(launcher, display, ArtefactDir() / "self-update-1-replaced.png"); }));

    // JOGAR AGORA still starts the game: the next run finds everything current.
    const POINT play = launcher.At(236, 474);
    display.Click(play.x, play.y);
    const fs::path record = work.client() / L"Main.record";
    ASSERT_TRUE(WaitFor([&] { return !RecordValue(record, "process_id").empty(); }));
    EXPECT_EQ(site.CountRequests("/update/QuorvelLauncher.exe"), 1u);
    EndProcesses({static_cast<DWORD>(std::stoul(WideToUtf8(RecordValue(record, "process_id"))))});

    Close(launcher);
    EXPECT_TRUE(fs::exists(oldImage)) << "nothing removes it before the next start";
    StartsAgainAndClearsTheOldImage();
    EXPECT_EQ(ReadFileBytes(exe), newExe);
}

TEST_F(LauncherSelfUpdate, AFailureAfterTheLauncherWasReplaced_LeavesALauncherThatStarts) {
    ASSERT_TRUE(display.ok());
    // A later file arrives, held until the launcher has been replaced, with other bytes than listed.
    WriteFileBytes(published / L"Zdados.bin", "dados publicados\n");
    Gate gate;
    site.Serve("/update/Zdados.bin", gate.Hold(HttpResponse::Ok("dados trocados!!\n")));
    site.Serve("/update/manifest.txt", HttpResponse::Ok(LauncherLine() + ManifestLine(work.path(), "Zdados.bin",
                                                                                        published / L"Zdados.bin")));

    Launcher launcher(display, work.path(), exe);
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    ASSERT_TRUE(WaitFor([&] { return NewExeInPlace(); }));
    gate.Open();

    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = ProcessWindow(launcher.processId(), L"#32770")) != nullptr; }));
    const MessageBoxRecord failure = ReadMessageBox(box);
    EXPECT_EQ(failure.caption, L"Quorvel - Atualizacao");
    EXPECT_EQ(failure.text, L"SHA-256 divergente. Arquivo rejeitado: Zdados.bin");
    (void)Screenshot(display, ArtefactDir() / "self-update-2-failed.png");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, std::chrono::seconds(10)));

    EXPECT_EQ(ReadFileBytes(exe), newExe) << "the launcher replaced before the failure stays";
    EXPECT_EQ(ReadFileBytes(oldImage), originalExe);
    EXPECT_FALSE(fs::exists(work.client() / L"Zdados.bin"));
    EXPECT_TRUE(NoDownloadFilesLeft());

    Close(launcher);
    StartsAgainAndClearsTheOldImage();
}

}  // namespace
}  // namespace quorvel::test
