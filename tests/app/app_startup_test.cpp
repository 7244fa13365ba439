// Start-up of the App: settings, host migration, the controls' first values, the ready status, the
// news worker and the automatic update command; and what the news result does to the links.
#include <gtest/gtest.h>

#include "settings/server_addresses.h"
#include "app/worker_messages.h"
#include "app/settings_file.h"
#include "app_fixture.h"
#include "game/login_protection.h"
#include "support/http_test_server.h"
#include "ui/child_controls.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

std::wstring ControlText(HWND control) {
    wchar_t text[300] = {};
    GetWindowTextW(control, text, 300);
    return text;
}

std::wstring SelectedResolution(HWND combo) {
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    wchar_t text[64] = {};
    if (index >= 0) SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool AutoUpdateQueued(HWND window) {
    MSG message;
    while (PeekMessageW(&message, window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE)) {
        return LOWORD(message.wParam) == ID_AUTO_UPDATE;
    }
    return false;
}

TEST_F(AppTest, StartUp_RegistryOverridesTheSettingsFileAndTheWindowReportsReady) {
    registry.SetDword(L"ScreenWidth", 1366);
    registry.SetDword(L"ScreenHeight", 768);
    registry.SetDword(L"WindowMode", 1);
    Set(L"Display", L"Width", L"800");
    Set(L"Display", L"Height", L"600");
    Set(L"Display", L"Windowed", L"0");
    Set(L"Login", L"Remember", L"1");
    Set(L"Login", L"UsernameProtected", ProtectLoginName(L"jogador"));
    const std::string fileBefore = ReadFileBytes(IniPath());

    AppProbe launcher = Start();

    EXPECT_EQ(launcher.statusText(), L"Pronto. Clique em JOGAR AGORA.");
    EXPECT_EQ(launcher.progress(), 0);
    EXPECT_FALSE(launcher.updating());
    EXPECT_EQ(SelectedResolution(launcher.resolutionCombo()), L"1366 x 768");
    EXPECT_TRUE(Checked(launcher.windowedCheck()));
    EXPECT_TRUE(Checked(launcher.rememberLoginCheck()));
    EXPECT_EQ(ControlText(launcher.loginEdit()), L"jogador");
    EXPECT_EQ(launcher.config().width, 1366);
    EXPECT_TRUE(launcher.config().windowed);
    EXPECT_TRUE(launcher.newsThread().joinable()) << "the news worker starts with the window";
    EXPECT_EQ(launcher.newsStatus(), L"Carregando noticias...");
    EXPECT_TRUE(launcher.useFallbackLinks());
    EXPECT_FALSE(AutoUpdateQueued(Window()));
    EXPECT_EQ(ReadFileBytes(IniPath()), fileBefore) << "nothing is saved at start-up";
    EXPECT_EQ(launcher.playRect(), kPlayRect);
    EXPECT_EQ(launcher.closeRect(), kCloseRect);
    EXPECT_TRUE(IsWindowVisible(Window()));
}

TEST_F(AppTest, StartUp_ASizeOutsideTheListSelectsTheSecondChoiceUntilApplied) {
    Set(L"Display", L"Width", L"1280");
    Set(L"Display", L"Height", L"1024");
    AppProbe launcher = Start();
    EXPECT_EQ(SelectedResolution(launcher.resolutionCombo()), L"1024 x 768");
    EXPECT_EQ(launcher.config().width, 1280);

    ASSERT_TRUE(launcher.ApplySettings());
    EXPECT_EQ(launcher.config().width, 1024);
    EXPECT_EQ(launcher.config().height, 768);
    EXPECT_EQ(ReadIniInt(IniPath(), L"Display", L"Width", 0), 1024);
}

TEST_F(AppTest, StartUp_AutomaticUpdateIsPostedAndStartsFromTheMessageLoop) {
    Set(L"Update", L"AutoUpdate", L"1");
    MessageBoxAnswerer boxes;
    AppProbe launcher = Start();

    EXPECT_TRUE(AutoUpdateQueued(Window()));
    EXPECT_FALSE(launcher.updating()) << "no update runs before the window is shown";
    EXPECT_EQ(launcher.statusText(), L"Pronto. Clique em JOGAR AGORA.");

    // Nobody answers at the update address, so the first run fails.
    ASSERT_TRUE(PumpMessagesUntil([&] { return !boxes.Seen().empty(); }));
    EXPECT_EQ(boxes.Seen().at(0).caption, L"Quorvel - Atualizacao");
    EXPECT_EQ(launcher.statusText(), L"Falha na atualizacao.");
    EXPECT_FALSE(launcher.updating());
}

struct MigrationCase {
    std::wstring baseUrl;
    bool migrated;
};

TEST_F(AppTest, HostMigration_RewritesTheSettingsFileOnlyForTheExactFallbackBaseUrl) {
    const std::wstring fallback = kFallbackUpdateBaseUrl;
    std::wstring upper = fallback;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    const MigrationCase cases[] = {
        {fallback, true},
        {fallback + L"x", false},
        {fallback.substr(0, fallback.size() - 1), false},
        {upper, false},
        {kPrimaryUpdateBaseUrl, false},
    };
    for (const MigrationCase& c : cases) {
        std::filesystem::remove(IniPath());
        Set(L"Update", L"BaseUrl", c.baseUrl);
        Set(L"Links", L"Site", L"https://sitio.example/");
        Set(L"Game", L"MainExe", L"Jogo.exe");
        Set(L"Appearance", L"LogoX", L"7");
        Set(L"Appearance", L"ShowLogo", L"0");
        const std::string before = ReadFileBytes(IniPath());

        App migrated(dir.path());
        AppProbe launcher(migrated);
        launcher.LoadSettings();

        if (c.migrated) {
            EXPECT_EQ(launcher.config().baseUrl, kPrimaryUpdateBaseUrl);
            EXPECT_EQ(ReadIniString(IniPath(), L"Update", L"BaseUrl", L""), kPrimaryUpdateBaseUrl);
            EXPECT_EQ(ReadIniString(IniPath(), L"Links", L"Site", L""), kPrimarySiteUrl);
            EXPECT_EQ(ReadIniString(IniPath(), L"Links", L"Discord", L""), kPrimaryRankingUrl);
            EXPECT_EQ(ReadIniString(IniPath(), L"News", L"Url", L""), kPrimaryNewsUrl);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"LogoX", 0), 65);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"LogoY", 0), 26);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"LogoWidth", 0), 350);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"LogoHeight", 0), 117);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"BackgroundDarkness", 0), 4);
            EXPECT_EQ(ReadIniInt(IniPath(), L"Appearance", L"ShowLogo", 0), 1);
            EXPECT_EQ(ReadIniString(IniPath(), L"Game", L"MainExe", L""), L"Jogo.exe") << "other settings stay";
        } else {
            EXPECT_EQ(launcher.config().baseUrl, c.baseUrl);
            EXPECT_EQ(launcher.config().logoX, 7);
            EXPECT_EQ(ReadFileBytes(IniPath()), before) << "left untouched for " << WideToUtf8(c.baseUrl);
        }
    }
}

struct NewsCase {
    const char* name;
    HttpResponse response;
    std::wstring status;
    bool fallbackLinks;
};

TEST_F(AppTest, News_TheResultFillsThePanelAndSwitchesTheSiteAndRankingAddresses) {
    const NewsCase cases[] = {
        {"two entries", HttpResponse::Ok("12/05/2024|Servidor aberto|x\nNOVO|Evento de fim de semana|\n"), L"",
         false},
        {"an empty file", HttpResponse::Ok("# nada por enquanto\n"), L"Nenhuma noticia publicada.", false},
        {"a failure", HttpResponse::Status(404), L"Noticias temporariamente indisponiveis.", true},
    };
    for (const NewsCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.Serve("/dados/noticias.txt", c.response);
        Set(L"News", L"Url", server.Url("/dados/noticias.txt"));
        Set(L"Links", L"Site", L"https://sitio.example/");
        Set(L"Links", L"Discord", L"https://sitio.example/ranking");
        AppProbe launcher = Start();
        ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.newsThread().joinable(); }));

        EXPECT_EQ(launcher.newsStatus(), c.status);
        if (c.status.empty()) {
            ASSERT_EQ(launcher.news().size(), 2u);
            EXPECT_EQ(launcher.news()[0].tag, L"12/05/2024");
            EXPECT_EQ(launcher.news()[1].title, L"Evento de fim de semana");
        } else {
            EXPECT_TRUE(launcher.news().empty());
        }
        EXPECT_EQ(launcher.useFallbackLinks(), c.fallbackLinks);
        EXPECT_EQ(launcher.LinkFor(LauncherButton::Site),
                  c.fallbackLinks ? std::wstring(kFallbackSiteUrl) : L"https://sitio.example/");
        EXPECT_EQ(launcher.LinkFor(LauncherButton::Ranking),
                  c.fallbackLinks ? std::wstring(kFallbackRankingUrl) : L"https://sitio.example/ranking");
        EXPECT_EQ(server.CountRequests("/dados/noticias.txt"), 1u) << "a configured address gets no second try";
        Stop();
    }
}

TEST_F(AppTest, News_AtMostTheConfiguredNumberOfEntriesIsKept) {
    HttpTestServer server;
    server.Serve("/n.txt", HttpResponse::Ok("a|1|\nb|2|\nc|3|\nd|4|\n"));
    Set(L"News", L"Url", server.Url("/n.txt"));
    Set(L"News", L"MaxItems", L"3");
    AppProbe launcher = Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.newsThread().joinable(); }));
    EXPECT_EQ(launcher.news().size(), 3u);
}

}  // namespace
}  // namespace quorvel::test
