// Starting update runs from the window: settings applied first, the failure path with its box, and
// the game started after a run that Play asked for, and only then.
#include <gtest/gtest.h>

#include "app/worker_messages.h"
#include "app/settings_file.h"
#include "app_fixture.h"
#include "support/http_test_server.h"
#include "support/process_windows.h"
#include "support/wait_for.h"
#include "ui/child_controls.h"
#include "ui/window_painter.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

bool ControlsEnabled(const AppProbe& launcher) {
    return IsWindowEnabled(launcher.resolutionCombo()) && IsWindowEnabled(launcher.windowedCheck()) &&
           IsWindowEnabled(launcher.rememberLoginCheck()) && IsWindowEnabled(launcher.loginEdit());
}

TEST_F(AppTest, ApplySettingsFailure_LeavesTheLauncherIdleWithTheControlsEnabled) {
    // Without a window-mode value name nothing can be read back, so the write is not confirmed.
    Set(L"Registry", L"WindowModeValue", L"");
    MessageBoxAnswerer boxes;
    AppProbe launcher = Start();
    SetWindowTextW(launcher.loginEdit(), L"novo_jogador");

    ClickButton(kPlayRect);

    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].caption, L"Quorvel - Configuracao de video");
    EXPECT_EQ(boxes.Seen()[0].text,
              L"O launcher gravou o Registro, mas nao conseguiu ler WindowMode para confirmar a configuracao.");
    EXPECT_FALSE(launcher.updating());
    EXPECT_FALSE(launcher.updateThread().joinable()) << "no run was started";
    EXPECT_TRUE(ControlsEnabled(launcher));
    EXPECT_EQ(launcher.statusText(), L"Pronto. Clique em JOGAR AGORA.");
    EXPECT_EQ(launcher.config().username, L"novo_jogador") << "the controls were taken in before the failure";

    // The same failure after a change of the window mode leaves the status line alone.
    SendMessageW(launcher.windowedCheck(), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDC_WINDOWED, BN_CLICKED),
                 reinterpret_cast<LPARAM>(launcher.windowedCheck()));
    EXPECT_EQ(boxes.Seen().size(), 2u);
    EXPECT_EQ(launcher.statusText(), L"Pronto. Clique em JOGAR AGORA.");
}

TEST_F(AppTest, ControlChanges_ApplyTheSettingsAndSayWhereTheyWent) {
    AppProbe launcher = Start();
    SendMessageW(launcher.resolutionCombo(), CB_SETCURSEL, 5, 0);
    SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDC_RESOLUTION, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(launcher.resolutionCombo()));
    EXPECT_EQ(launcher.statusText(), L"Resolucao salva no Registro.");
    DWORD width = 0;
    EXPECT_TRUE(registry.GetDword(L"ScreenWidth", width));
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(ReadIniInt(IniPath(), L"Display", L"Height", 0), 1080);
    EXPECT_EQ(ReadIniInt((dir / L"Data\\Local\\LauncherOption.ini").wstring(), L"Screen", L"Width", 0), 1920);

    for (const bool windowed : {false, true}) {
        SendMessageW(launcher.windowedCheck(), BM_SETCHECK, windowed ? BST_CHECKED : BST_UNCHECKED, 0);
        SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDC_WINDOWED, BN_CLICKED),
                     reinterpret_cast<LPARAM>(launcher.windowedCheck()));
        EXPECT_EQ(launcher.statusText(), windowed ? L"Modo janela salvo no Registro." : L"Tela cheia salva no Registro.");
        DWORD mode = 99;
        EXPECT_TRUE(registry.GetDword(L"WindowMode", mode));
        EXPECT_EQ(mode, windowed ? 1u : 0u);
    }
    EXPECT_EQ(launcher.progress(), 0);
}

TEST_F(AppTest, UpdateProgress_ShowsSpeedAndTimeLeftWithTheFileInTheStatusLine) {
    AppProbe launcher = Start();
    const std::wstring detail = L"12,3 MB/s, faltam 2 min";
    const struct {
        std::wstring message;
        std::wstring path;
        std::wstring kept;  // what must stay whole besides the detail
    } cases[] = {
        {L"Atualizando: Main.exe", L"Main.exe", L"Atualizando: Main.exe"},
        {L"Atualizando: Data/Local/Texturas/Personagens/Guerreiro.bmd", L"Data/Local/Texturas/Personagens/Guerreiro.bmd",
         L"Atualizando: ..."},
        {L"Atualizando: Data/Local/Texturas/Personagens/Guerreiro.bmd (62% reaproveitado)",
         L"Data/Local/Texturas/Personagens/Guerreiro.bmd", L"(62% reaproveitado)"},
    };
    int percent = 30;
    for (const auto& c : cases) {
        ++percent;
        ASSERT_TRUE(NotifyUpdateProgress(Window(), UpdateProgress{percent, c.message, detail, c.path}));
        ASSERT_TRUE(PumpMessagesUntil([&] { return launcher.progress() == percent; }));
        const std::wstring line = launcher.statusText();
        // As the painter draws it: whole in the status label, with the detail and the reused share.
        EXPECT_TRUE(StatusTextFits(line)) << WideToUtf8(line);
        EXPECT_TRUE(line.ends_with(L" - " + detail)) << WideToUtf8(line);
        EXPECT_NE(line.find(c.kept), std::wstring::npos) << WideToUtf8(line);
        // A file named at all is named by the end of its own name.
        if (const std::size_t dots = line.find(L"..."); dots != std::wstring::npos) {
            const std::wstring shown = line.substr(dots + 3, line.find(L" - ") - dots - 3);
            EXPECT_TRUE(std::wstring(L"/Guerreiro.bmd").ends_with(shown.substr(0, shown.find(L" ("))))
                << WideToUtf8(line);
        }
    }

    ASSERT_TRUE(NotifyUpdateProgress(Window(), UpdateProgress{38, L"Verificando arquivos... (1.234 de 3.404)", L"", L""}));
    ASSERT_TRUE(PumpMessagesUntil([&] { return launcher.progress() == 38; }));
    EXPECT_EQ(launcher.statusText(), L"Verificando arquivos... (1.234 de 3.404)");
}

TEST_F(AppTest, FailedUpdate_ShowsTheFailureStatusAndTheUpdateBox) {
    HttpTestServer server;
    server.Serve("/update/manifest.txt", HttpResponse::Status(404));
    SetUpdateSite(server);
    const std::filesystem::path game = InstallTestGame(L"Main.exe", "--lifetime-ms=0\n");
    MessageBoxAnswerer boxes;
    AppProbe launcher = Start();

    ClickButton(kPlayRect);
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.updating() && !boxes.Seen().empty(); }));

    EXPECT_EQ(launcher.statusText(), L"Falha na atualizacao.");
    EXPECT_EQ(launcher.progress(), 0) << "the bar keeps its last percentage";
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].caption, L"Quorvel - Atualizacao");
    EXPECT_FALSE(boxes.Seen()[0].text.empty());
    EXPECT_TRUE(ControlsEnabled(launcher));
    EXPECT_FALSE(std::filesystem::exists(dir / L"Main.record")) << "a failed run starts no game";
    EndProcesses(ChildProcessesOf(game));
}

TEST_F(AppTest, Play_AfterASuccessfulRunStartsTheGameOnceAndMinimises) {
    HttpTestServer server;
    server.Serve("/update/manifest.txt", HttpResponse::Ok("# nothing published\n"));
    SetUpdateSite(server);
    const std::filesystem::path game = InstallTestGame(L"Main.exe", "--lifetime-ms=30000\n");
    AppProbe launcher = Start();

    ClickButton(kPlayRect);
    EXPECT_TRUE(launcher.launchAfterUpdate());
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.updating(); }));
    EXPECT_EQ(launcher.statusText(), L"Cliente atualizado. Pronto para jogar.");
    EXPECT_EQ(launcher.progress(), 100);

    ASSERT_TRUE(PumpMessagesUntil([&] { return !RecordValue(dir / L"Main.record", "process_id").empty(); }));
    const std::vector<DWORD> started = ChildProcessesOf(game);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(RecordValue(dir / L"Main.record", "command_line"), L"\"" + game.wstring() + L"\"");
    EXPECT_TRUE(IsIconic(Window()));
    EndProcesses(started);
}

TEST_F(AppTest, VerifyFilesAndTheAutomaticUpdate_NeverStartTheGame) {
    HttpTestServer server;
    server.Serve("/update/manifest.txt", HttpResponse::Ok(""));
    SetUpdateSite(server);
    Set(L"Update", L"AutoUpdate", L"1");
    const std::filesystem::path game = InstallTestGame(L"Main.exe", "--lifetime-ms=0\n");
    AppProbe launcher = Start();

    ASSERT_TRUE(PumpMessagesUntil([&] { return server.CountRequests("/update/manifest.txt") == 1 &&
                                               !launcher.updating(); }));
    ClickButton(kVerifyRect);
    ASSERT_TRUE(PumpMessagesUntil([&] { return server.CountRequests("/update/manifest.txt") == 2 &&
                                               !launcher.updating(); }));
    EXPECT_EQ(launcher.statusText(), L"Cliente atualizado. Pronto para jogar.");
    EXPECT_FALSE(launcher.launchAfterUpdate());
    EXPECT_TRUE(ChildProcessesOf(game).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / L"Main.record"));
    EXPECT_FALSE(IsIconic(Window()));
}

// The launcher closing while the full-screen watch still waits for the game's window: the watch ends
// with the launcher, and the window the game shows afterwards keeps its frame.
TEST_F(AppTest, LaunchGame_ClosingTheLauncherEndsTheGamesWatchBeforeTheGameShowsItsWindow) {
    Set(L"Display", L"Windowed", L"0");
    Set(L"Registry", L"ForceFullscreenTimeoutMs", L"60000");
    const std::filesystem::path game =
        InstallTestGame(L"Main.exe", "--main-delay-ms=1500\n--title=Jogo Tardio\n--lifetime-ms=30000\n");
    AppProbe launcher = Start();
    launcher.LaunchGame();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !RecordValue(dir / L"Main.record", "process_id").empty(); }));
    EXPECT_EQ(launcher.gameWatchers(), 1u);

    Stop();
    EXPECT_EQ(launcher.gameWatchers(), 0u);
    const std::vector<DWORD> started = ChildProcessesOf(game);
    ASSERT_EQ(started.size(), 1u);
    HWND main = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (main = ProcessWindowTitled(started[0], L"Jogo Tardio")) && IsWindowVisible(main); },
                        std::chrono::seconds(10), std::chrono::milliseconds(50)));
    RECT rect{};
    GetWindowRect(main, &rect);
    EXPECT_TRUE(rect.left == 40 && rect.top == 40 && rect.right == 680 && rect.bottom == 520)
        << rect.left << "," << rect.top << " - " << rect.right << "," << rect.bottom;
    EXPECT_NE(GetWindowLongW(main, GWL_STYLE) & WS_CAPTION, 0);
    EndProcesses(started);
}

TEST_F(AppTest, LaunchGame_AMissingGameIsReportedWithItsFullPath) {
    Set(L"Game", L"MainExe", L"Pasta");
    std::filesystem::create_directory(dir / L"Pasta");
    MessageBoxAnswerer boxes;
    AppProbe launcher = Start();
    launcher.LaunchGame();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].caption, L"Quorvel");
    EXPECT_EQ(boxes.Seen()[0].text, L"Nao foi encontrado:\n" + (dir / L"Pasta").wstring());
    EXPECT_FALSE(IsIconic(Window()));
}

}  // namespace
}  // namespace quorvel::test
