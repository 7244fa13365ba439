// The real launcher exe, started beside a client directory and driven from outside as a player
// would: xdotool clicks and keys on a private Xvfb screen, screenshots, `wine reg query`, and the
// files it leaves. The update site and the news are loopback servers in this test process.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "app/settings_file.h"
#include "app_harness.h"
#include "game/login_protection.h"
#include "launcher_process.h"
#include "linux_side.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/child_controls.h"
#include "util/handles.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr Pixel kHotSecondaryTop{50, 66, 95};

// Registry values as `wine reg query` prints them: name -> data text.
std::string RegQuery(const fs::path& workDir, const std::wstring& keyPath) {
    return RunShell(workDir, "wine reg query 'HKCU\\" + WideToUtf8(keyPath) + "' /reg:32 2>&1\n").output;
}

bool RegHas(const std::string& output, const std::string& name, const std::string& type, const std::string& data) {
    const std::regex line("\\s" + name + "\\s+" + type + "\\s+" + data + "\\s*(\\r?\\n|$)", std::regex::icase);
    return std::regex_search(output, line);
}

class LauncherEndToEnd : public ::testing::Test {
protected:
    LauncherEndToEnd() : work(::testing::UnitTest::GetInstance()->current_test_info()->name() == nullptr
                                  ? L"e2e"
                                  : Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name())),
                         display(work.path()) {
        fs::copy_file(LauncherExe(), work.client() / L"QuorvelLauncher.exe");
    }

    std::wstring Ini() const { return (work.client() / L"LauncherOption.ini").wstring(); }
    void Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) const {
        WriteIniString(Ini(), section, key, value);
    }
    fs::path Shot(const std::string& name) const { return ArtefactDir() / (std::string(Name()) + "-" + name + ".png"); }
    static const char* Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // The progress bar's right end is bar-coloured once the bar is full.
    bool ProgressFull(const Launcher& launcher, const std::string& shotName) const {
        return ProgressBarFull(launcher, display, Shot(shotName));
    }

    WorkDir work;
    PrivateDisplay display;
    TestRegistryKey registry;
};

TEST_F(LauncherEndToEnd, PlayerPath_UpdateNewsSettingsPlayAndFullScreenGame) {
    ASSERT_TRUE(display.ok());
    const std::wstring gameTitle = L"E2E Game " + std::to_wstring(GetCurrentProcessId());

    // The site publishes the game, a data file, and a newer version of a file the client has.
    const fs::path published = work.path() / L"site";
    fs::create_directories(published);
    fs::copy_file(QUORVEL_TEST_GAME_EXE, published / L"Main.exe");
    WriteFileBytes(published / L"Texto.txt", "dados do jogo, versao 2\n");
    WriteFileBytes(published / L"Main.options", "--lifetime-ms=40000\n--main-size=640x480\n--title=" +
                                                    WideToUtf8(gameTitle) + "\n");
    WriteFileBytes(work.client() / L"Data\\Texto.txt", "versao 1\n");
    HttpTestServer site;
    site.Serve("/update/manifest.txt",
               HttpResponse::Ok("# client files\n" + ManifestLine(work.path(), "Main.exe", published / L"Main.exe") +
                                ManifestLine(work.path(), "Main.options", published / L"Main.options") +
                                ManifestLine(work.path(), "Data\\Texto.txt", published / L"Texto.txt")));
    site.Serve("/update/Main.exe", HttpResponse::Ok(ReadFileBytes(published / L"Main.exe")));
    site.Serve("/update/Main.options", HttpResponse::Ok(ReadFileBytes(published / L"Main.options")));
    site.Serve("/update/Data/Texto.txt", HttpResponse::Ok(ReadFileBytes(published / L"Texto.txt")));
    HttpTestServer newsSite;
    newsSite.Serve("/dados/noticias.txt",
                   HttpResponse::Ok("12/05/2024|Servidor aberto|x\nNOVO|Evento de fim de semana|\n"
                                    "EVENTO|Castelo|\nAVISO|Manutencao|\nDICA|Guia|\nEXTRA|Sexta noticia|\n"));

    Set(L"Update", L"BaseUrl", site.Url("/update/"));
    Set(L"Update", L"AutoUpdate", L"1");
    Set(L"News", L"Url", newsSite.Url("/dados/noticias.txt"));
    Set(L"Registry", L"Path", registry.path());
    Set(L"Display", L"Width", L"1280");
    Set(L"Display", L"Height", L"720");
    Set(L"Display", L"Windowed", L"1");
    const std::wstring protectedBefore = ProtectLoginName(L"jogador1");
    Set(L"Login", L"Remember", L"1");
    Set(L"Login", L"UsernameProtected", protectedBefore);

    Launcher launcher(display, work.path(), work.client() / L"QuorvelLauncher.exe");
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    RECT frame{};
    GetWindowRect(launcher.window(), &frame);
    EXPECT_EQ(frame.right - frame.left, 980);
    EXPECT_EQ(frame.bottom - frame.top, 610);
    EXPECT_EQ(frame.left, 150) << "centred on the 1280 x 800 screen";
    EXPECT_EQ(frame.top, 95);

    // The automatic update brings the client up to date and fills the bar.
    ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(work.client() / L"Data\\Texto.txt") == "dados do jogo, versao 2\n"; }));
    ASSERT_TRUE(WaitFor([&] { return ProgressFull(launcher, "1-updated"); }));
    EXPECT_EQ(ReadFileBytes(work.client() / L"Main.exe"), ReadFileBytes(published / L"Main.exe"));
    EXPECT_FALSE(fs::exists(work.client() / L"Main.exe.quorvel.tmp"));
    EXPECT_EQ(site.CountRequests("/update/manifest.txt"), 1u);

    {
        const Screenshot shot(display, Shot("2-news"));
        ASSERT_TRUE(shot.ok());
        int entries = 0;
        for (int row = 0; row < 6; ++row) {
            bool gold = false;
            // Ten rows are enough to meet a tag and stay above the panel's gold outline at y 590.
            for (int y = 418 + 32 * row; y < 418 + 32 * row + 10 && !gold; ++y) {
                for (int x = 498; x < 553 && !gold; ++x) {
                    const POINT p = launcher.At(x, y);
                    const Pixel c = shot.At(p.x, p.y);
                    gold = c.r > 150 && c.g > 110 && c.r - c.b > 50;
                }
            }
            if (gold) ++entries;
        }
        EXPECT_EQ(entries, 5) << "five news entries, the sixth left out";
    }

    // The player hovers Site: the button turns to its hot colour.
    const POINT site_ = launcher.At(269, 520);
    display.MoveMouse(site_.x, site_.y);
    EXPECT_TRUE(WaitFor([&] {
        const Screenshot shot(display, Shot("3-hover"));
        return Near(shot.At(site_.x, site_.y), kHotSecondaryTop, 10);
    }, std::chrono::seconds(10)));

    // The player uses the mouse only: keys would go to whichever window of the shared Wine desktop
    // is in front, and other tests run beside this one. The remembered login is on show; the player
    // unticks "Modo janela" and picks 1366 x 768 from the drop-down list.
    EXPECT_EQ(ControlText(GetDlgItem(launcher.window(), IDC_LOGIN)), L"jogador1");
    const POINT windowed = launcher.At(262, 304);
    display.Click(windowed.x, windowed.y);
    DWORD mode = 99;
    ASSERT_TRUE(WaitFor([&] { return registry.GetDword(L"WindowMode", mode) && mode == 0; }))
        << "unticking the box writes full screen at once";
    const POINT resolution = launcher.At(120, 304);
    DWORD width = 0;
    for (int attempt = 0; attempt < 3 && !(registry.GetDword(L"ScreenWidth", width) && width == 1366); ++attempt) {
        display.Click(resolution.x, resolution.y);
        HWND list = nullptr;
        if (!WaitFor([&] { return (list = ProcessWindow(launcher.processId(), L"ComboLBox")) != nullptr; },
                     std::chrono::seconds(10))) {
            continue;
        }
        // "1366 x 768" is the fourth item; the list shows five at a time and may be scrolled.
        RECT items{};
        GetWindowRect(list, &items);
        const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
        const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        display.Click(items.left + 60, items.top + 1 + (3 - top) * height + height / 2);
        WaitFor([&] { return registry.GetDword(L"ScreenWidth", width) && width == 1366; }, std::chrono::seconds(10));
    }
    ASSERT_EQ(width, 1366u) << "choosing a resolution writes it at once";
    EXPECT_EQ(ReadIniInt(Ini(), L"Login", L"Remember", 0), 1);
    (void)Screenshot(display, Shot("4-settings"));

    // Play: the run checks everything again, then the game starts and the launcher minimises.
    const POINT play = launcher.At(236, 474);
    display.Click(play.x, play.y);
    const fs::path record = work.client() / L"Main.record";
    ASSERT_TRUE(WaitFor([&] { return !RecordValue(record, "process_id").empty(); }));
    EXPECT_EQ(RecordValue(record, "command_line"), L"\"" + (work.client() / L"Main.exe").wstring() + L"\"");
    EXPECT_EQ(fs::path(RecordValue(record, "working_directory")), work.client());
    EXPECT_EQ(site.CountRequests("/update/manifest.txt"), 2u);
    EXPECT_EQ(site.CountRequests("/update/Main.exe"), 1u) << "nothing downloaded twice";
    EXPECT_TRUE(WaitFor([&] { return IsIconic(launcher.window()) != FALSE; }, std::chrono::seconds(10)));

    // Full screen: the watcher stretches the game's window, borderless, over the screen.
    HWND game = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        game = FindWindowW(nullptr, gameTitle.c_str());
        RECT rect{};
        return game && GetWindowRect(game, &rect) && rect.left == 0 && rect.top == 0 && rect.right == 1280 &&
               rect.bottom == 800;
    }));
    EXPECT_EQ(GetWindowLongW(game, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
    EXPECT_NE(GetWindowLongW(game, GWL_STYLE) & WS_POPUP, 0);
    (void)Screenshot(display, Shot("5-game"));

    // What the controls showed is in the registry, the client's option file and the settings file.
    const std::string values = RegQuery(work.path(), registry.path());
    EXPECT_TRUE(RegHas(values, "ScreenWidth", "REG_DWORD", "0x556")) << values;
    EXPECT_TRUE(RegHas(values, "ScreenHeight", "REG_DWORD", "0x300")) << values;
    EXPECT_TRUE(RegHas(values, "Resolution", "REG_DWORD", "0x5")) << values;
    EXPECT_TRUE(RegHas(values, "WindowMode", "REG_DWORD", "0x0")) << values;
    EXPECT_TRUE(RegHas(values, "FullScreen", "REG_DWORD", "0x1")) << values;
    EXPECT_TRUE(RegHas(values, "Windowed", "REG_DWORD", "0x0")) << values;
    EXPECT_TRUE(RegHas(values, "ID", "REG_SZ", "jogador1")) << values;

    const std::wstring option = (work.client() / L"Data\\Local\\LauncherOption.ini").wstring();
    EXPECT_EQ(ReadIniInt(option, L"Screen", L"Width", 0), 1366);
    EXPECT_EQ(ReadIniInt(option, L"Screen", L"Height", 0), 768);
    EXPECT_EQ(ReadIniInt(option, L"Screen", L"FullScreen", 0), 1);
    EXPECT_EQ(ReadIniInt(option, L"Screen", L"Windowed", 1), 0);

    EXPECT_EQ(ReadIniInt(Ini(), L"Display", L"Width", 0), 1366);
    EXPECT_EQ(ReadIniInt(Ini(), L"Display", L"Windowed", 1), 0);
    const std::wstring stored = ReadIniString(Ini(), L"Login", L"UsernameProtected", L"");
    EXPECT_NE(stored, protectedBefore) << "written anew at every save";
    EXPECT_EQ(UnprotectLoginName(stored), L"jogador1");
    EXPECT_EQ(ReadFileBytes(Ini()).find("jogador1"), std::string::npos) << "the login is never stored in clear";

    // Closing the minimised launcher when nothing runs ends it at once.
    EndProcesses({static_cast<DWORD>(std::stoul(WideToUtf8(RecordValue(record, "process_id"))))});
    PostMessageW(launcher.window(), WM_CLOSE, 0, 0);
    DWORD exitCode = 99;
    EXPECT_TRUE(launcher.WaitForExit(exitCode));
    EXPECT_EQ(exitCode, 0u);
}

struct HoverProbe {
    const char* button;
    POINT centre;  // client point the pointer goes to
    POINT probe;   // client point near the top of the button, clear of its caption and corners
};

TEST_F(LauncherEndToEnd, Hover_EachButtonLightsOnEnteringAndDimsOnLeavingWithTheRealPointer) {
    ASSERT_TRUE(display.ok());
    Set(L"Update", L"AutoUpdate", L"0");
    Set(L"News", L"Url", L"http://127.0.0.1:9/dados/noticias.txt");
    Set(L"Registry", L"Path", registry.path());
    const HoverProbe buttons[] = {
        {"Play", {236, 474}, {61, 452}},       {"Verify files", {135, 536}, {61, 521}},
        {"Site", {269, 536}, {240, 521}},      {"Ranking", {369, 536}, {328, 521}},
        {"Close", {943, 32}, {935, 20}},
    };

    Launcher launcher(display, work.path(), work.client() / L"QuorvelLauncher.exe");
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    const POINT away{5, 5};
    const RECT corner{0, 0, 150, 95};
    ASSERT_TRUE(PtInRect(&corner, away)) << "the window is centred on the screen";
    display.MoveMouse(away.x, away.y);
    const POINT inside = launcher.At(700, 250);

    int shots = 0;
    const auto probeColour = [&](const HoverProbe& b) {
        const POINT at = launcher.At(b.probe.x, b.probe.y);
        const Screenshot shot(display, Shot(std::string("hover-") + std::to_string(++shots % 4)));
        return shot.ok() ? shot.At(at.x, at.y) : Pixel{-1, -1, -1};
    };
    const auto same = [](Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    // Both hot top colours are lighter in green than the normal ones, by 16 and 27 steps.
    const auto lit = [](Pixel hot, Pixel normal) { return hot.g >= normal.g + 8; };
    const auto settle = std::chrono::seconds(5);

    for (const HoverProbe& b : buttons) {
        SCOPED_TRACE(b.button);
        Pixel normal{};
        ASSERT_TRUE(WaitFor([&] { return (normal = probeColour(b)).r >= 0; }, settle));

        const POINT centre = launcher.At(b.centre.x, b.centre.y);
        display.MoveMouse(centre.x, centre.y);
        EXPECT_TRUE(WaitFor([&] { return lit(probeColour(b), normal); }, settle)) << "entering lights it";
        display.MoveMouse(inside.x, inside.y);
        EXPECT_TRUE(WaitFor([&] { return same(probeColour(b), normal); }, settle)) << "moving off dims it";

        display.MoveMouse(centre.x, centre.y);
        EXPECT_TRUE(WaitFor([&] { return lit(probeColour(b), normal); }, settle)) << "entering again";
        display.MoveMouse(away.x, away.y);
        EXPECT_TRUE(WaitFor([&] { return same(probeColour(b), normal); }, settle))
            << "leaving the window straight from the button dims it";
    }
}

// The full path of a module loaded in another process, found by its file name; empty when none is.
std::wstring LoadedModule(DWORD processId, const wchar_t* fileName) {
    const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
    if (!snapshot) return {};
    std::wstring found;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more && found.empty();
         more = Module32NextW(snapshot.get(), &entry)) {
        if (lstrcmpiW(entry.szModule, fileName) == 0) found = entry.szExePath;
    }
    return found;
}

TEST_F(LauncherEndToEnd, CommonControls_AreInitialisedFromTheSystemFolderOnceTheWindowShows) {
    ASSERT_TRUE(display.ok());
    Set(L"Update", L"AutoUpdate", L"0");
    Set(L"News", L"Url", L"http://127.0.0.1:9/dados/noticias.txt");
    Set(L"Registry", L"Path", registry.path());
    // A library of that name in the client folder must not be the one loaded.
    fs::copy_file(work.client() / L"QuorvelLauncher.exe", work.client() / L"comctl32.dll");

    Launcher launcher(display, work.path(), work.client() / L"QuorvelLauncher.exe");
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    std::wstring loaded;
    EXPECT_TRUE(WaitFor([&] { return !(loaded = LoadedModule(launcher.processId(), L"comctl32.dll")).empty(); },
                        std::chrono::seconds(10)));
    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
    EXPECT_EQ(fs::path(loaded).parent_path(), fs::path(system)) << WideToUtf8(loaded);
    EXPECT_TRUE(launcher.Running());
}

TEST_F(LauncherEndToEnd, CloseDuringAnUpdate_AsksAndNaoKeepsItRunning) {
    ASSERT_TRUE(display.ok());
    HttpTestServer site;
    Gate gate;
    site.Serve("/update/manifest.txt", gate.Hold(HttpResponse::Ok("# nothing yet\n")));
    Set(L"Update", L"BaseUrl", site.Url("/update/"));
    Set(L"Update", L"AutoUpdate", L"1");
    Set(L"News", L"Url", L"http://127.0.0.1:9/dados/noticias.txt");
    Set(L"Registry", L"Path", registry.path());

    Launcher launcher(display, work.path(), work.client() / L"QuorvelLauncher.exe");
    ASSERT_TRUE(launcher.WaitForWindow()) << ReadFileBytes(work.path() / L"launcher.log");
    ASSERT_TRUE(WaitFor([&] { return site.CountRequests("/update/manifest.txt") == 1; }));
    (void)Screenshot(display, Shot("1-updating"));

    const POINT close = launcher.At(943, 32);
    display.Click(close.x, close.y);
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (question = ProcessWindow(launcher.processId(), L"#32770")) != nullptr; }));
    const MessageBoxRecord asked = ReadMessageBox(question);
    EXPECT_EQ(asked.caption, L"Quorvel");
    EXPECT_EQ(asked.text, L"Uma atualizacao esta em andamento. Deseja cancelar e sair?");
    (void)Screenshot(display, Shot("2-question"));

    // "Nao" is pressed through the button itself. A pointer click at its screen position was lost
    // now and then under load: the box, active before the click, was left open with no active
    // window in the launcher at all, a loss of focus between Wine and Xvfb without a window manager
    // (the real pointer's path through the launcher's own buttons is the hover case's).
    HWND no = GetDlgItem(question, IDNO);
    ASSERT_NE(no, nullptr);
    ASSERT_TRUE(PostMessageW(no, BM_CLICK, 0, 0)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }, std::chrono::seconds(10)));
    EXPECT_TRUE(launcher.Running()) << "\"Nao\" keeps the launcher open";
    EXPECT_TRUE(IsWindow(launcher.window()));

    // The run goes on and completes once the site answers.
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return ProgressFull(launcher, "3-finished"); }));

    // Now nothing runs: the close button ends the launcher without a question.
    display.Click(close.x, close.y);
    DWORD exitCode = 99;
    EXPECT_TRUE(launcher.WaitForExit(exitCode));
    EXPECT_EQ(exitCode, 0u);
}

}  // namespace
}  // namespace quorvel::test
