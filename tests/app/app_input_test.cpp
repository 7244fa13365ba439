// The player's mouse on the App's window: the drag band, hovering, clicks on release, what is ignored
// while an update runs, and closing with and without a run in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/worker_messages.h"
#include "app_fixture.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/import_patch.h"
#include "util/stop_signal.h"
#include "util/system_library.h"

namespace quorvel::test {
namespace {

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT UpdateArea(HWND window) {
    RECT area{};
    if (!GetUpdateRect(window, &area, FALSE)) return RECT{};
    return area;
}

RECT Union(const RECT& a, const RECT& b) {
    RECT both{};
    UnionRect(&both, &a, &b);
    return both;
}

bool ControlsEnabled(const AppProbe& launcher) {
    return IsWindowEnabled(launcher.resolutionCombo()) && IsWindowEnabled(launcher.windowedCheck()) &&
           IsWindowEnabled(launcher.rememberLoginCheck()) && IsWindowEnabled(launcher.loginEdit());
}

bool ControlsDisabled(const AppProbe& launcher) {
    return !IsWindowEnabled(launcher.resolutionCombo()) && !IsWindowEnabled(launcher.windowedCheck()) &&
           !IsWindowEnabled(launcher.rememberLoginCheck()) && !IsWindowEnabled(launcher.loginEdit());
}

struct HitCase {
    int x;
    int y;
    LRESULT expected;
};

TEST_F(AppTest, NcHitTest_TheTopBandDragsTheWindowExceptOnTheCloseButton) {
    Start();
    const HitCase cases[] = {
        {0, 0, HTCAPTION},      {500, 72, HTCAPTION},   {500, 73, HTCLIENT},  {979, 72, HTCAPTION},
        {925, 14, HTCLIENT},    {962, 51, HTCLIENT},    {943, 32, HTCLIENT},  {924, 32, HTCAPTION},
        {943, 52, HTCAPTION},   {236, 474, HTCLIENT},   {963, 13, HTCAPTION},
    };
    for (const HitCase& c : cases) {
        EXPECT_EQ(NcHitTest(c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
}

TEST_F(AppTest, Hover_RepaintsOnlyWhenTheButtonUnderTheMouseChanges) {
    AppProbe launcher = Start();
    const POINT site = Centre(kSiteRect);
    const POINT verify = Centre(kVerifyRect);

    ValidateRect(Window(), nullptr);
    Mouse(WM_MOUSEMOVE, site.x, site.y);
    EXPECT_EQ(launcher.hotButton(), LauncherButton::Site);
    EXPECT_TRUE(UpdateArea(Window()) == ButtonInvalidRect(kSiteRect));

    ValidateRect(Window(), nullptr);
    Mouse(WM_MOUSEMOVE, site.x + 5, site.y + 3);
    EXPECT_EQ(launcher.hotButton(), LauncherButton::Site);
    EXPECT_FALSE(GetUpdateRect(Window(), nullptr, FALSE)) << "same button, no repaint";

    Mouse(WM_MOUSEMOVE, verify.x, verify.y);
    EXPECT_EQ(launcher.hotButton(), LauncherButton::VerifyFiles);
    EXPECT_TRUE(UpdateArea(Window()) == Union(ButtonInvalidRect(kSiteRect), ButtonInvalidRect(kVerifyRect)));

    ValidateRect(Window(), nullptr);
    Mouse(WM_MOUSEMOVE, 700, 300);
    EXPECT_EQ(launcher.hotButton(), LauncherButton::None);
    EXPECT_TRUE(UpdateArea(Window()) == ButtonInvalidRect(kVerifyRect));

    ValidateRect(Window(), nullptr);
    Mouse(WM_MOUSEMOVE, 700, 310);
    EXPECT_FALSE(GetUpdateRect(Window(), nullptr, FALSE));

    // Straight out of the window from a button: the button is repainted unhighlighted.
    const POINT close = Centre(kCloseRect);
    Mouse(WM_MOUSEMOVE, close.x, close.y);
    ValidateRect(Window(), nullptr);
    SendMessageW(Window(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(launcher.hotButton(), LauncherButton::None);
    EXPECT_FALSE(launcher.trackingMouse());
    EXPECT_TRUE(UpdateArea(Window()) == ButtonInvalidRect(kCloseRect));
}

// What the system is watching for this thread, as TME_QUERY reports it.
bool LeaveWatched(HWND window) {
    TRACKMOUSEEVENT query{};
    query.cbSize = sizeof(query);
    query.dwFlags = TME_QUERY;
    return TrackMouseEvent(&query) && (query.dwFlags & TME_LEAVE) != 0 && query.hwndTrack == window;
}

TEST_F(AppTest, Hover_TheLeaveOfThePointerIsWatchedOnlyWhileAButtonIsLit) {
    AppProbe launcher = Start();
    struct Step {
        POINT at;
        bool watched;
    };
    const Step steps[] = {
        {{700, 300}, false}, {Centre(kPlayRect), true}, {{700, 300}, false}, {Centre(kSiteRect), true},
        {Centre(kRankingRect), true}, {{236, 509}, false}, {Centre(kCloseRect), true}, {{10, 10}, false},
    };
    for (const Step& step : steps) {
        Mouse(WM_MOUSEMOVE, step.at.x, step.at.y);
        EXPECT_EQ(launcher.trackingMouse(), step.watched) << step.at.x << ", " << step.at.y;
        EXPECT_EQ(LeaveWatched(Window()), step.watched) << step.at.x << ", " << step.at.y;
    }
}

TEST_F(AppTest, Click_ActsOnReleaseOnlyWhereverThePressBegan) {
    HttpTestServer server;
    Gate gate;
    server.Serve("/update/manifest.txt", gate.Hold(HttpResponse::Ok("")));
    SetUpdateSite(server);
    AppProbe launcher = Start();

    const POINT play = Centre(kPlayRect);
    const POINT verify = Centre(kVerifyRect);
    Mouse(WM_LBUTTONDOWN, play.x, play.y);
    EXPECT_FALSE(launcher.updating()) << "a press does nothing";
    EXPECT_EQ(launcher.statusText(), L"Pronto. Clique em JOGAR AGORA.");

    Mouse(WM_LBUTTONUP, verify.x, verify.y);
    EXPECT_TRUE(launcher.updating());
    EXPECT_FALSE(launcher.launchAfterUpdate()) << "released on Verify files, not on Play";
    EXPECT_EQ(launcher.statusText(), L"Verificando atualizacoes...");
    EXPECT_EQ(launcher.progress(), 0);
    EXPECT_TRUE(ControlsDisabled(launcher));
    EXPECT_TRUE(launcher.updateThread().joinable());

    gate.Open();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.updating(); }));
    EXPECT_EQ(launcher.statusText(), L"Cliente atualizado. Pronto para jogar.");
    EXPECT_EQ(launcher.progress(), 100);
    EXPECT_TRUE(ControlsEnabled(launcher));
    EXPECT_FALSE(launcher.updateThread().joinable());
}

TEST_F(AppTest, WhileUpdating_ActionClicksAndTheAutomaticUpdateAreIgnoredAndClosingAsks) {
    HttpTestServer server;
    Gate gate;
    server.Serve("/update/manifest.txt", gate.Hold(HttpResponse::Ok("")));
    SetUpdateSite(server);
    MessageBoxAnswerer boxes(IDNO);
    AppProbe launcher = Start();

    ClickButton(kVerifyRect);
    ASSERT_TRUE(launcher.updating());
    const std::thread::id run = launcher.updateThread().get_id();

    ClickButton(kPlayRect);
    SendMessageW(Window(), WM_COMMAND, ID_AUTO_UPDATE, 0);
    ClickButton(kVerifyRect);
    EXPECT_FALSE(launcher.launchAfterUpdate());
    EXPECT_EQ(launcher.updateThread().get_id(), run) << "no second run was started";
    EXPECT_EQ(launcher.statusText(), L"Verificando atualizacoes...");

    ClickButton(kCloseRect);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].caption, L"Quorvel");
    EXPECT_EQ(boxes.Seen()[0].text, L"Uma atualizacao esta em andamento. Deseja cancelar e sair?");
    EXPECT_TRUE(IsWindow(Window())) << "\"Nao\" keeps the launcher open";
    EXPECT_TRUE(launcher.updating()) << "and the run going";
    EXPECT_FALSE(launcher.cancelUpdate().IsSet());

    boxes.SetAnswer(IDYES);
    SendMessageW(Window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(boxes.Seen().size(), 2u);
    EXPECT_FALSE(IsWindow(Window()));
    EXPECT_TRUE(launcher.cancelUpdate().IsSet());
    EXPECT_TRUE(launcher.cancelNews().IsSet());
    EXPECT_FALSE(launcher.hasControlFont()) << "the controls' font goes with the window";
    gate.Open();
    launcher.StopWorkers();
    EXPECT_FALSE(launcher.updateThread().joinable());
}

TEST_F(AppTest, Close_WithoutAnUpdateAsksNothingAndEndsTheMessageLoop) {
    MessageBoxAnswerer boxes(IDNO);
    AppProbe launcher = Start();
    ClickButton(kCloseRect);
    EXPECT_FALSE(IsWindow(Window()));
    EXPECT_TRUE(boxes.Seen().empty());
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
    launcher.StopWorkers();
}

// Counts the look-ups of the shell's ShellExecuteW, the one way the buttons open anything.
std::atomic<int> g_shellExecuteLookups{0};
decltype(&GetProcAddress) g_realGetProcAddress = nullptr;
FARPROC WINAPI CountingGetProcAddress(HMODULE module, LPCSTR name) {
    // A name below 0x10000 is an ordinal, not a string.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "ShellExecuteW") == 0) {
        g_shellExecuteLookups.fetch_add(1);
    }
    return g_realGetProcAddress(module, name);
}

TEST_F(AppTest, SiteAndRanking_OpenNothingButWebAddresses) {
    HttpTestServer server;
    server.Serve("/n.txt", HttpResponse::Ok("a|b\n"));
    Set(L"News", L"Url", server.Url("/n.txt"));
    const std::filesystem::path program = InstallTestGame(L"site.exe", "--lifetime-ms=0\n");
    Set(L"Links", L"Site", program.wstring());
    Set(L"Links", L"Discord", L"file:///" + program.generic_wstring());
    AppProbe launcher = Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.newsThread().joinable(); }));
    ASSERT_FALSE(launcher.useFallbackLinks()) << "the configured addresses are in use";

    ImportPatch lookups("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&CountingGetProcAddress));
    ASSERT_TRUE(lookups.Installed());
    g_realGetProcAddress = reinterpret_cast<decltype(&GetProcAddress)>(lookups.Original());
    g_shellExecuteLookups.store(0);
    // A click is handled before SendMessageW returns: the shell was asked, or never will be.
    ClickButton(kSiteRect);
    ClickButton(kRankingRect);
    EXPECT_EQ(g_shellExecuteLookups.load(), 0) << "the settings file reached the shell";
    EXPECT_FALSE(std::filesystem::exists(dir / L"site.record")) << "the settings file started a program";
    // The count sees the launcher's own look-up of the function.
    EXPECT_NE(SystemProcedure(L"shell32.dll", "ShellExecuteW"), nullptr);
    EXPECT_EQ(g_shellExecuteLookups.load(), 1);
    EndProcesses(ChildProcessesOf(program));
}

}  // namespace
}  // namespace quorvel::test
