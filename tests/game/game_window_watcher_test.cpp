#include "game/game_window_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/import_patch.h"
#include "support/process_windows.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/handles.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ImportPatch;
using test::TempDir;
using ProcessHandle = UniqueProcess;

constexpr wchar_t kTestGameExe[] = QUORVEL_TEST_GAME_EXE;

// The test game of tests/game/fixtures, ended by its process handle when the test is over.
class TestGame {
public:
    explicit TestGame(const std::wstring& options) {
        const std::wstring record = (dir_ / L"run.record").wstring();
        std::wstring commandLine =
            L"\"" + std::wstring(kTestGameExe) + L"\" --record=\"" + record + L"\" --lifetime-ms=30000 " + options;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (CreateProcessW(kTestGameExe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            process_.reset(process.hProcess);
            const UniqueThread thread(process.hThread);
            processId_ = process.dwProcessId;
        }
    }
    ~TestGame() {
        if (process_) {
            TerminateProcess(process_.get(), 0);
            WaitForSingleObject(process_.get(), 10000);
        }
    }
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    std::uint32_t processId() const { return processId_; }
    HANDLE process() const { return process_.get(); }
    // A handle of the watch's own, as the launcher hands over the one CreateProcessW gave it.
    UniqueProcess DuplicateProcess() const {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return UniqueProcess(copy);
    }

private:
    TempDir dir_;
    ProcessHandle process_;
    std::uint32_t processId_ = 0;
};

HWND FindWindowByTitle(std::uint32_t processId, const std::wstring& title) {
    return test::ProcessWindowTitled(processId, title);
}

HWND WaitForWindow(std::uint32_t processId, const std::wstring& title,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    HWND window = nullptr;
    test::WaitFor([&] { return (window = FindWindowByTitle(processId, title)) != nullptr && IsWindowVisible(window); },
                  limit, std::chrono::milliseconds(50));
    return window;
}

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

RECT PrimaryMonitor() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

void ExpectStretchedOverMonitor(HWND window) {
    const RECT monitor = PrimaryMonitor();
    EXPECT_TRUE(test::WaitFor([&] { return SameRect(WindowRect(window), monitor); }, std::chrono::seconds(3),
                              std::chrono::milliseconds(50)))
        << Describe(WindowRect(window)) << " instead of " << Describe(monitor);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(style & 0x00CF0000u, 0u) << std::hex << style;
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & 0x00020301u, 0u) << std::hex << exStyle;
}

void ExpectUntouchedMainWindow(HWND window) {
    EXPECT_TRUE(SameRect(WindowRect(window), RECT{40, 40, 680, 520})) << Describe(WindowRect(window));
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION)) << std::hex << style;
    EXPECT_EQ(style & WS_POPUP, 0u) << std::hex << style;
}

// Windows of this test process, for the rules of the search itself.
class FindGameWindowTest : public ::testing::Test {
protected:
    static constexpr wchar_t kClass[] = L"QuorvelWatcherTestWindow";

    void SetUp() override {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClass;
        RegisterClassExW(&windowClass);
    }
    void TearDown() override {
        for (HWND window : windows_) DestroyWindow(window);
    }

    HWND Make(int width, int height, bool visible, HWND owner = nullptr) {
        const HWND window = CreateWindowExW(0, kClass, L"janela", WS_POPUP, 10, 10, width, height, owner, nullptr,
                                            GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(window, nullptr) << "no window: is DISPLAY set to a running X server?";
        if (window != nullptr && visible) ShowWindow(window, SW_SHOWNOACTIVATE);
        windows_.insert(windows_.begin(), window);  // owned windows go first when destroyed
        return window;
    }

    bool Accepts(HWND window, DWORD processId = GetCurrentProcessId(), HANDLE process = GetCurrentProcess()) {
        GameWindowSearch search;
        search.process = process;
        search.processId = processId;
        const BOOL goOn = FindGameWindow(window, reinterpret_cast<LPARAM>(&search));
        EXPECT_EQ(goOn == FALSE, search.window == window) << "the result and the record disagree";
        return search.window == window;
    }

private:
    std::vector<HWND> windows_;
};

TEST_F(FindGameWindowTest, TakesOnlyVisibleUnownedWindowsOfTheProcessFromTheMinimumSize) {
    const HWND owner = Make(640, 480, true);
    EXPECT_TRUE(Accepts(owner));
    EXPECT_TRUE(Accepts(Make(200, 150, true)));
    EXPECT_FALSE(Accepts(Make(199, 150, true)));
    EXPECT_FALSE(Accepts(Make(200, 149, true)));
    EXPECT_FALSE(Accepts(Make(640, 480, false)));
    EXPECT_FALSE(Accepts(Make(640, 480, true, owner)));
    EXPECT_FALSE(Accepts(owner, GetCurrentProcessId() + 4));

    EXPECT_EQ(FindGameWindow(owner, 0), TRUE);
}

// The id of a process that has ended may be given to another: here, to this one, whose window would
// pass every other test.
TEST_F(FindGameWindowTest, NeverTakesAWindowForAGameThatHasEnded) {
    const HWND window = Make(640, 480, true);
    std::wstring commandLine = L"\"" + std::wstring(kTestGameExe) + L"\" --lifetime-ms=0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(kTestGameExe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    const ProcessHandle ended(process.hProcess);
    const UniqueThread thread(process.hThread);
    ASSERT_EQ(WaitForSingleObject(ended.get(), 20000), WAIT_OBJECT_0);

    GameWindowSearch search;
    search.process = ended.get();
    search.processId = GetCurrentProcessId();
    EXPECT_EQ(FindGameWindow(window, reinterpret_cast<LPARAM>(&search)), FALSE) << "the search ends there";
    EXPECT_EQ(search.window, nullptr);
    EXPECT_TRUE(Accepts(window)) << "the same window for the process that runs";
}

struct SplashCase {
    const char* name;
    const wchar_t* options;
};

void PrintTo(const SplashCase& c, std::ostream* out) { *out << c.name; }

class WatchGameWindowTest : public ::testing::TestWithParam<SplashCase> {};

TEST_P(WatchGameWindowTest, PassesOverTheSplashAndStretchesTheMainWindow) {
    TestGame game(std::wstring(L"--main-delay-ms=1200 --title=\"Jogo Teste\" ") + GetParam().options);
    ASSERT_TRUE(game.started());
    const HWND splash = WaitForWindow(game.processId(), L"Jogo Teste - Splash");
    ASSERT_NE(splash, nullptr);
    ASSERT_EQ(FindWindowByTitle(game.processId(), L"Jogo Teste"), nullptr) << "the main window came too early";
    const RECT splashRect = WindowRect(splash);
    const LONG splashStyle = GetWindowLongW(splash, GWL_STYLE);

    EXPECT_EQ(WatchGameWindow(game.process(), 15000, nullptr), GameWindowWatchEnd::Stretched);

    const HWND main = FindWindowByTitle(game.processId(), L"Jogo Teste");
    ASSERT_NE(main, nullptr) << "the watcher ended before the main window appeared";
    ExpectStretchedOverMonitor(main);
    EXPECT_TRUE(SameRect(WindowRect(splash), splashRect)) << Describe(WindowRect(splash));
    EXPECT_EQ(GetWindowLongW(splash, GWL_STYLE), splashStyle);
}

INSTANTIATE_TEST_SUITE_P(Splash, WatchGameWindowTest,
                         ::testing::Values(SplashCase{"Small", L"--splash=small"},
                                           SplashCase{"Owned", L"--splash=owned"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameWindowWatcher, StretchesAWindowThatIsAlreadyThereFromItsOwnThread) {
    TestGame game(L"--title=\"Jogo Imediato\"");
    ASSERT_TRUE(game.started());
    const HWND main = WaitForWindow(game.processId(), L"Jogo Imediato");
    ASSERT_NE(main, nullptr);

    const GameWindowWatcher watcher(game.DuplicateProcess(), 5000);
    ExpectStretchedOverMonitor(main);
    EXPECT_TRUE(test::WaitFor([&] { return watcher.Finished(); }, std::chrono::seconds(5),
                              std::chrono::milliseconds(20)))
        << "the watch ends once the window is adjusted";
}

// The launcher closing while the game is still starting: its watch must end then, not at the time
// limit, and leave the window that comes later alone.
TEST(GameWindowWatcher, EndsWhenItsOwnerStopsItAndTouchesNothingAfterwards) {
    TestGame game(L"--main-delay-ms=1500 --title=\"Jogo Depois\"");
    ASSERT_TRUE(game.started());
    auto watcher = std::make_unique<GameWindowWatcher>(game.DuplicateProcess(), 60000);
    auto ended = std::async(std::launch::async, [&] { watcher.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the owner waited for the time limit";

    const HWND main = WaitForWindow(game.processId(), L"Jogo Depois");
    ASSERT_NE(main, nullptr);
    ExpectUntouchedMainWindow(main);
}

TEST(WatchGameWindow, AWatchStoppedBeforeItsFirstSearchTouchesNothing) {
    TestGame game(L"--title=\"Jogo Parado\"");
    ASSERT_TRUE(game.started());
    const HWND main = WaitForWindow(game.processId(), L"Jogo Parado");
    ASSERT_NE(main, nullptr);
    StopSignal stop;
    stop.Set();
    EXPECT_EQ(WatchGameWindow(game.process(), 5000, stop.handle()), GameWindowWatchEnd::Stopped);
    ExpectUntouchedMainWindow(main);
}

TEST(WatchGameWindow, AGameThatEndsWithoutAWindowEndsTheWatchAtOnce) {
    TestGame game(L"--main-delay-ms=30000 --lifetime-ms=500");
    ASSERT_TRUE(game.started());
    EXPECT_EQ(WatchGameWindow(game.process(), 60000, nullptr), GameWindowWatchEnd::GameEnded);
}

// Counts the watch's searches, each one pass over the top-level windows.
std::atomic<int> g_searches{0};
decltype(&EnumWindows) g_realEnumWindows = nullptr;
BOOL WINAPI CountingEnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    g_searches.fetch_add(1);
    return g_realEnumWindows(callback, parameter);
}

// A game that shows nothing for two seconds: searched again only when it does something, where a
// search every 100 ms would have made about twenty.
TEST(WatchGameWindow, SearchesAgainOnlyWhenTheGameRaisesAWindowEvent) {
    TestGame game(L"--main-delay-ms=30000 --lifetime-ms=2000");
    ASSERT_TRUE(game.started());
    ImportPatch enumeration("user32.dll", "EnumWindows", reinterpret_cast<void*>(&CountingEnumWindows));
    ASSERT_TRUE(enumeration.Installed());
    g_realEnumWindows = reinterpret_cast<decltype(&EnumWindows)>(enumeration.Original());
    g_searches.store(0);
    EXPECT_EQ(WatchGameWindow(game.process(), 60000, nullptr), GameWindowWatchEnd::GameEnded);
    EXPECT_LE(g_searches.load(), 3);
}

// Where the platform says when a window is shown, the splash and the main window each wake the
// watch once or twice; searching on the clock over the 1.5 s before the main window would make at
// least a dozen searches.
TEST(WatchGameWindow, WhereShownWindowsAreAnnouncedTheEventsAloneWakeTheWatch) {
    TestGame game(L"--announce-show --splash=small --main-delay-ms=1500 --title=\"Jogo Anunciado\"");
    ASSERT_TRUE(game.started());
    ImportPatch enumeration("user32.dll", "EnumWindows", reinterpret_cast<void*>(&CountingEnumWindows));
    ASSERT_TRUE(enumeration.Installed());
    g_realEnumWindows = reinterpret_cast<decltype(&EnumWindows)>(enumeration.Original());
    g_searches.store(0);
    EXPECT_EQ(WatchGameWindow(game.process(), 15000, nullptr), GameWindowWatchEnd::Stretched);
    EXPECT_LE(g_searches.load(), 8);
    const HWND main = FindWindowByTitle(game.processId(), L"Jogo Anunciado");
    ASSERT_NE(main, nullptr);
    ExpectStretchedOverMonitor(main);
}

HWINEVENTHOOK WINAPI RefuseHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) { return nullptr; }

TEST(WatchGameWindow, WithoutWindowEventsTheWatchSearchesOnTheClock) {
    ImportPatch noHook("user32.dll", "SetWinEventHook", reinterpret_cast<void*>(&RefuseHook));
    ASSERT_TRUE(noHook.Installed());
    TestGame game(L"--main-delay-ms=1200 --splash=small --title=\"Jogo Sem Eventos\"");
    ASSERT_TRUE(game.started());
    EXPECT_EQ(WatchGameWindow(game.process(), 15000, nullptr), GameWindowWatchEnd::Stretched);
    const HWND main = FindWindowByTitle(game.processId(), L"Jogo Sem Eventos");
    ASSERT_NE(main, nullptr);
    ExpectStretchedOverMonitor(main);
}

TEST(WatchGameWindow, MainWindowAfterTheTimeLimitIsLeftUntouched) {
    TestGame game(L"--main-delay-ms=3000 --title=\"Jogo Lento\"");
    ASSERT_TRUE(game.started());

    EXPECT_EQ(WatchGameWindow(game.process(), 1000, nullptr), GameWindowWatchEnd::TimedOut);
    EXPECT_EQ(FindWindowByTitle(game.processId(), L"Jogo Lento"), nullptr)
        << "the watcher waited past its time limit";

    // WatchGameWindow has returned, so nothing of the watcher is left that could still touch it.
    const HWND main = WaitForWindow(game.processId(), L"Jogo Lento");
    ASSERT_NE(main, nullptr);
    ExpectUntouchedMainWindow(main);
}

TEST(WatchGameWindow, ProcessWithoutWindowsEndsTheWatcherAtTheLimit) {
    TestGame game(L"--main-delay-ms=30000");
    ASSERT_TRUE(game.started());
    const DWORD start = GetTickCount();
    EXPECT_EQ(WatchGameWindow(game.process(), 1000, nullptr), GameWindowWatchEnd::TimedOut);
    EXPECT_GE(GetTickCount() - start, 1000u);
}

// The test game as the application tests use it: copied beside a launcher as its game, started without
// arguments, reading its options from the file beside it and recording how it was started.
TEST(TestGameFixture, WithoutArgumentsReadsItsOptionsFileAndRecordsTheStart) {
    TempDir client;
    const fs::path game = client / L"Pasta do Jogo" / L"Main.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(kTestGameExe, game);
    test::WriteFileBytes(client / L"Pasta do Jogo" / L"Main.options", "--lifetime-ms=0\r\n");

    std::wstring commandLine = L"\"" + game.wstring() + L"\"";
    const std::wstring workingDirectory = client.path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(game.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               workingDirectory.c_str(), &startup, &process));
    ProcessHandle processHandle(process.hProcess);
    const UniqueThread thread(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);

    const std::string record = test::ReadFileBytes(client / L"Pasta do Jogo" / L"Main.record");
    EXPECT_NE(record.find("process_id=" + std::to_string(process.dwProcessId) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("command_line=\"" + game.string() + "\"\n"), std::string::npos) << record;
    EXPECT_NE(record.find("working_directory=" + client.path().string() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("options_from=options_file\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace quorvel
