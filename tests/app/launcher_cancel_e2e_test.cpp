// The real launcher exe closed by the player while a download has stalled: "Sim" in the close
// question must end the process at once, not when the stalled transfer times out, and leave no
// download file behind for the next start to trip over.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "app/settings_file.h"
#include "app_harness.h"
#include "launcher_process.h"
#include "linux_side.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "util/handles.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Xvfb runs no window manager, and Wine waits up to 2 s for one to confirm that a managed window
// is gone: twice here (the question, then the main window), which no player's desktop costs. While
// this suite runs alone, the launcher's windows are made unmanaged; the key is removed afterwards.
class UnmanagedLauncherWindows {
public:
    UnmanagedLauncherWindows() {
        HKEY key = nullptr;
        created_ = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
                   ERROR_SUCCESS;
        const UniqueRegistryKey owner(key);
        if (created_) {
            RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
        }
    }
    ~UnmanagedLauncherWindows() {
        if (created_) RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\QuorvelLauncher.exe");
    }
    UnmanagedLauncherWindows(const UnmanagedLauncherWindows&) = delete;
    UnmanagedLauncherWindows& operator=(const UnmanagedLauncherWindows&) = delete;

private:
    static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\QuorvelLauncher.exe\\X11 Driver";
    bool created_ = false;
};

TEST(LauncherCancelEndToEnd, SimDuringAStalledDownloadEndsTheProcessWithinOneSecond) {
    const UnmanagedLauncherWindows unmanaged;
    WorkDir work(L"cancel-stalled");
    PrivateDisplay display(work.path());
    ASSERT_TRUE(display.ok());
    TestRegistryKey registry;
    fs::copy_file(LauncherExe(), work.client() / L"QuorvelLauncher.exe");

    // Headers and part of the body, then nothing: the transfer blocks inside WinHTTP.
    const std::string content = PatternBytes(600000);
    HttpTestServer site;
    site.Serve("/update/manifest.txt",
               HttpResponse::Ok("Data/Big.bin|" + std::to_string(content.size()) + "|" + std::string(64, '0') + "\n"));
    HttpResponse stalled = HttpResponse::Ok(content);
    stalled.bodyLimit = 200000;
    stalled.linger = std::chrono::seconds(90);
    site.Serve("/update/Data/Big.bin", stalled);

    const std::wstring ini = (work.client() / L"LauncherOption.ini").wstring();
    WriteIniString(ini, L"Update", L"BaseUrl", site.Url("/update/"));
    WriteIniString(ini, L"Update", L"AutoUpdate", L"1");
    WriteIniString(ini, L"News", L"Url", L"http://127.0.0.1:9/dados/noticias.txt");
    WriteIniString(ini, L"Registry", L"Path", registry.path());

    Launcher launcher(display, work.path(), work.client() / L"QuorvelLauncher.exe");
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    const fs::path download = work.client() / L"Data" / L"Big.bin.quorvel.tmp";
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ignored;
        return fs::file_size(download, ignored) >= 100000 && !ignored;
    })) << "the download started and stalled";

    const POINT close = launcher.At(943, 32);
    display.Click(close.x, close.y);
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (question = ProcessWindow(launcher.processId(), L"#32770")) != nullptr; }));
    EXPECT_EQ(ReadMessageBox(question).text, L"Uma atualizacao esta em andamento. Deseja cancelar e sair?");
    RECT yes{};
    ASSERT_TRUE(GetWindowRect(GetDlgItem(question, IDYES), &yes));

    const auto clicked = Clock::now();
    display.Click((yes.left + yes.right) / 2, (yes.top + yes.bottom) / 2);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
    const bool ended = launcher.EndsWithin(std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(1000) - spent));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
    EXPECT_TRUE(ended) << "the process was still running " << took.count() << " ms after \"Sim\"";
    EXPECT_TRUE(launcher.EndsWithin(std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(download)) << "no download file is left behind";
    EXPECT_FALSE(fs::exists(work.client() / L"Data" / L"Big.bin"));
}

}  // namespace
}  // namespace quorvel::test
