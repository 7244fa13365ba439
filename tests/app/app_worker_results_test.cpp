// What the window does with its workers' results when they come at an awkward moment: while the
// close question is open, from a news worker that could not be started, and after a run that
// replaced the launcher's own exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/worker_messages.h"
#include "support/process_windows.h"
#include "app_fixture.h"
#include "support/http_gate.h"
#include "support/http_test_server.h"
#include "support/import_spy.h"
#include "support/update_test_support.h"
#include "support/wait_for.h"
#include "util/text.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kCloseQuestion[] = L"Uma atualizacao esta em andamento. Deseja cancelar e sair?";
constexpr wchar_t kSpyProperty[] = L"QuorvelTestWorkerSpy";

int VisibleMessageBoxes() {
    return static_cast<int>(test::ProcessWindows(GetCurrentProcessId(), test::kDialogClass).size());
}

// What the launcher looked like right after it had handled one worker message.
struct Observation {
    UINT message = 0;
    bool gameRunning = false;
    int boxesOpen = 0;
    bool updating = false;
    std::wstring newsStatus;
};

// Subclasses the launcher window to note, on its own thread, the state after each worker message;
// another thread can wait for such a message to have been handled.
class WorkerMessageSpy {
public:
    WorkerMessageSpy(AppProbe app, fs::path game) : app_(app), window_(app.hwnd()), game_(std::move(game)) {
        SetPropW(window_, kSpyProperty, this);
        original_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WorkerMessageSpy::Proc)));
    }
    // The window is usually gone by now, and with it the subclass (see WM_NCDESTROY).
    ~WorkerMessageSpy() {
        if (IsWindow(window_)) {
            SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
            RemovePropW(window_, kSpyProperty);
        }
    }
    WorkerMessageSpy(const WorkerMessageSpy&) = delete;
    WorkerMessageSpy& operator=(const WorkerMessageSpy&) = delete;

    // From any thread: true once `message` has been handled.
    bool WaitForHandled(UINT message, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        return WaitFor([&] { return Handled(message); }, timeout, std::chrono::milliseconds(20));
    }
    std::vector<Observation> Observations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return observations_;
    }

private:
    bool Handled(UINT message) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Observation& seen : observations_) {
            if (seen.message == message) return true;
        }
        return false;
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* spy = static_cast<WorkerMessageSpy*>(GetPropW(window, kSpyProperty));
        if (message == WM_NCDESTROY) {
            RemovePropW(window, kSpyProperty);
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spy->original_));
        }
        const LRESULT result = CallWindowProcW(spy->original_, window, message, wParam, lParam);
        if (message == WM_APP_UPDATE_FINISHED || message == WM_APP_NEWS_LOADED) {
            Observation seen{message, !ChildProcessesOf(spy->game_).empty(), VisibleMessageBoxes(),
                             spy->app_.updating(), spy->app_.newsStatus()};
            std::lock_guard<std::mutex> lock(spy->mutex_);
            spy->observations_.push_back(std::move(seen));
        }
        return result;
    }

    AppProbe app_;
    HWND window_;
    fs::path game_;
    WNDPROC original_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Observation> observations_;
};

TEST_F(AppTest, UpdateEndingWhileTheCloseQuestionIsOpen_WaitsForTheAnswer) {
    const struct {
        const char* name;
        bool runSucceeds;
        int answer;
    } cases[] = {
        {"run succeeds, Sim", true, IDYES},
        {"run succeeds, Nao", true, IDNO},
        {"run fails, Sim", false, IDYES},
        {"run fails, Nao", false, IDNO},
    };
    const fs::path game = InstallTestGame(L"Main.exe", "--lifetime-ms=30000\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(dir / L"Main.record", ignored);
        HttpTestServer server;
        Gate gate;
        server.Serve("/update/manifest.txt", gate.Hold(c.runSucceeds ? HttpResponse::Ok("# nada publicado\n")
                                                                     : HttpResponse::Status(404)));
        SetUpdateSite(server);
        AppProbe launcher = Start();
        ASSERT_TRUE(PumpMessagesUntil([&] { return launcher.newsStatus() != L"Carregando noticias..."; }));
        WorkerMessageSpy spy(launcher, game);

        ClickButton(kPlayRect);
        ASSERT_TRUE(PumpMessagesUntil([&] { return server.CountRequests("/update/manifest.txt") == 1; }));

        // The run ends while the question is open; only then does the player answer.
        std::atomic<bool> finishedDuringQuestion{false};
        MessageBoxAnswerer boxes(IDOK, [&](const MessageBoxRecord& box) {
            if (box.text != kCloseQuestion) {
                boxes.SetAnswer(IDOK);
                return;
            }
            gate.Open();
            finishedDuringQuestion.store(spy.WaitForHandled(WM_APP_UPDATE_FINISHED));
            boxes.SetAnswer(c.answer);
        });
        SendMessageW(Window(), WM_CLOSE, 0, 0);

        ASSERT_TRUE(finishedDuringQuestion.load());
        const std::vector<Observation> seen = spy.Observations();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_FALSE(seen[0].gameRunning) << "the game never starts behind the question";
        EXPECT_EQ(seen[0].boxesOpen, 1) << "nothing is stacked over the question";
        EXPECT_TRUE(seen[0].updating) << "the result waits";

        if (c.answer == IDYES) {
            DrainMessages();
            EXPECT_FALSE(IsWindow(Window())) << "Sim ends the launcher";
            EXPECT_TRUE(ChildProcessesOf(game).empty());
            ASSERT_EQ(boxes.Seen().size(), 1u) << "no update box after Sim";
        } else if (c.runSucceeds) {
            EXPECT_TRUE(IsWindow(Window()));
            EXPECT_FALSE(launcher.updating());
            EXPECT_EQ(launcher.statusText(), L"Cliente atualizado. Pronto para jogar.");
            EXPECT_TRUE(PumpMessagesUntil([&] { return !RecordValue(dir / L"Main.record", "process_id").empty(); }))
                << "Nao starts the game the run was for";
            EXPECT_EQ(ChildProcessesOf(game).size(), 1u);
            EXPECT_TRUE(IsIconic(Window()));
            EXPECT_EQ(boxes.Seen().size(), 1u);
        } else {
            EXPECT_TRUE(IsWindow(Window()));
            EXPECT_FALSE(launcher.updating());
            EXPECT_EQ(launcher.statusText(), L"Falha na atualizacao.");
            ASSERT_EQ(boxes.Seen().size(), 2u) << "Nao shows the failed run's box, after the question";
            EXPECT_EQ(boxes.Seen()[0].text, kCloseQuestion);
            EXPECT_EQ(boxes.Seen()[1].caption, L"Quorvel - Atualizacao");
            EXPECT_TRUE(ChildProcessesOf(game).empty());
        }
        EndProcesses(ChildProcessesOf(game));
        Stop();
        app.reset();
    }
}

TEST_F(AppTest, NewsArrivingWhileTheCloseQuestionIsOpen_WaitsForTheAnswer) {
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "Sim" : "Nao");
        HttpTestServer updateSite;
        Gate updateGate;
        updateSite.Serve("/update/manifest.txt", updateGate.Hold(HttpResponse::Ok("# nada publicado\n")));
        HttpTestServer newsSite;
        Gate newsGate;
        newsSite.Serve("/dados/noticias.txt", newsGate.Hold(HttpResponse::Ok("NOVO|Temporada nova|\n")));
        Set(L"Update", L"BaseUrl", updateSite.Url("/update/"));
        Set(L"News", L"Url", newsSite.Url("/dados/noticias.txt"));
        AppProbe launcher = Start();
        WorkerMessageSpy spy(launcher, dir / L"Main.exe");
        ClickButton(kVerifyRect);
        ASSERT_TRUE(PumpMessagesUntil([&] {
            return updateSite.CountRequests("/update/manifest.txt") == 1 &&
                   newsSite.CountRequests("/dados/noticias.txt") == 1;
        }));

        std::atomic<bool> newsDuringQuestion{false};
        MessageBoxAnswerer boxes(answer, [&](const MessageBoxRecord& box) {
            if (box.text != kCloseQuestion) return;
            newsGate.Open();
            newsDuringQuestion.store(spy.WaitForHandled(WM_APP_NEWS_LOADED));
        });
        SendMessageW(Window(), WM_CLOSE, 0, 0);

        ASSERT_TRUE(newsDuringQuestion.load());
        ASSERT_EQ(spy.Observations().size(), 1u);
        EXPECT_EQ(spy.Observations()[0].newsStatus, L"Carregando noticias...") << "the panel waits";
        if (answer == IDYES) {
            DrainMessages();
            EXPECT_FALSE(IsWindow(Window()));
            EXPECT_TRUE(launcher.news().empty());
        } else {
            EXPECT_TRUE(IsWindow(Window()));
            ASSERT_EQ(launcher.news().size(), 1u) << "Nao shows the news that came";
            EXPECT_EQ(launcher.news()[0].title, L"Temporada nova");
            EXPECT_EQ(launcher.newsStatus(), L"");
            EXPECT_TRUE(launcher.updating()) << "the update goes on";
        }
        EXPECT_EQ(boxes.Seen().size(), 1u);
        updateGate.Open();
        Stop();
        app.reset();
    }
}

TEST_F(AppTest, ASecondCloseRequestWhileTheQuestionIsOpen_AsksNothingMore) {
    HttpTestServer server;
    Gate gate;
    server.Serve("/update/manifest.txt", gate.Hold(HttpResponse::Ok("# nada publicado\n")));
    SetUpdateSite(server);
    AppProbe launcher = Start();
    ClickButton(kVerifyRect);
    ASSERT_TRUE(PumpMessagesUntil([&] { return server.CountRequests("/update/manifest.txt") == 1; }));

    MessageBoxAnswerer boxes(IDNO, [&](const MessageBoxRecord& box) {
        if (box.text != kCloseQuestion) return;
        // A close request from the system, delivered by the question's own message loop ahead of
        // the answer.
        PostMessageW(launcher.hwnd(), WM_CLOSE, 0, 0);
    });
    SendMessageW(Window(), WM_CLOSE, 0, 0);
    DrainMessages();
    EXPECT_TRUE(IsWindow(Window()));
    EXPECT_EQ(boxes.Seen().size(), 1u) << "one question at a time";
    gate.Open();
}

// Stands in for the runtime's thread start when the system has no thread to give.
std::uintptr_t __cdecl RefuseThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
    errno = EAGAIN;
    return 0;
}

TEST_F(AppTest, NewsWorkerThatCannotStart_ShowsTheNewsAsUnavailable) {
    {
        ImportPatch noThreads("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&RefuseThread));
        ASSERT_TRUE(noThreads.Installed());
        Start();
    }
    ASSERT_TRUE(Probe().hwnd() != nullptr && IsWindow(Window())) << "the launcher opens all the same";
    EXPECT_FALSE(Probe().newsThread().joinable());
    EXPECT_TRUE(Probe().news().empty());
    EXPECT_EQ(Probe().newsStatus(), L"Noticias temporariamente indisponiveis.");
    EXPECT_TRUE(Probe().useFallbackLinks());
    EXPECT_EQ(Probe().statusText(), L"Pronto. Clique em JOGAR AGORA.");
}

// Stands in for a worker that posts in the moment between the window's last message and its end,
// when the system would drop the message, and its payload, with the window.
WNDPROC g_launcherProc = nullptr;
LRESULT CALLBACK PostWhileEnding(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcW(g_launcherProc, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        EXPECT_FALSE(NotifyNewsLoaded(window, std::make_unique<NewsResult>())) << "the sender keeps and frees it";
        EXPECT_FALSE(NotifyUpdateFinished(window, std::make_unique<UpdateOutcome>()));
    }
    return result;
}

TEST_F(AppTest, ResultsNotHandledBeforeTheWindowGoes_AreFreed) {
    AppProbe launcher = Start();
    // The news worker's own result, handled, so that only this test's posts are outstanding.
    launcher.StopWorkers();
    DrainMessages();
    const long before = PostedPayloadsOutstanding();

    UpdateProgress progress;
    progress.message = L"Atualizando: Main.exe";
    ASSERT_TRUE(NotifyUpdateProgress(Window(), progress));
    auto failed = std::make_unique<UpdateOutcome>();
    failed->failure = UpdateFailure::Cancelled;
    failed->message = L"Atualizacao cancelada.";
    ASSERT_TRUE(NotifyUpdateFinished(Window(), std::move(failed)));
    auto news = std::make_unique<NewsResult>();
    news->ok = true;
    ASSERT_TRUE(NotifyNewsLoaded(Window(), std::move(news)));
    EXPECT_EQ(PostedPayloadsOutstanding(), before + 3);

    g_launcherProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PostWhileEnding)));
    ASSERT_TRUE(DestroyWindow(Window()));
    EXPECT_EQ(PostedPayloadsOutstanding(), before) << "the three queued for the window are freed with it";
}

// Stands in for a queue too full to take one more posted message (Windows refuses posts past its
// quota, ERROR_NOT_ENOUGH_QUOTA; Wine keeps none): every post of a run's outcome is refused. The
// notices of a run's end are counted as they go out.
decltype(&PostMessageW) g_realPostMessage = nullptr;
decltype(&SendNotifyMessageW) g_realSendNotify = nullptr;
std::atomic<int> g_refusedOutcomes{0};
std::atomic<int> g_endNotices{0};
BOOL WINAPI RefuseOutcomePosts(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP_UPDATE_FINISHED && lParam != 0) {
        ++g_refusedOutcomes;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return g_realPostMessage(window, message, wParam, lParam);
}
BOOL WINAPI CountEndNotices(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const BOOL sent = g_realSendNotify(window, message, wParam, lParam);
    if (message == WM_APP_UPDATE_FINISHED && sent) ++g_endNotices;
    return sent;
}

// A run whose outcome cannot be posted still ends the "updating" state, with its own outcome: the
// status it earned, the box of its failure, and no report of the run shown after its end.
TEST_F(AppTest, ARunWhoseOutcomeCannotBePosted_EndsWithItsOwnOutcome) {
    const struct {
        const char* name;
        HttpResponse manifest;
        const wchar_t* status;
        const wchar_t* boxText;  // the start of the failure's box; null for none
    } cases[] = {
        {"run succeeds", HttpResponse::Ok("# nada publicado\n"), L"Cliente atualizado. Pronto para jogar.", nullptr},
        {"run fails", HttpResponse::Status(404), L"Falha na atualizacao.", L"Servidor HTTP retornou status 404 para "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.Serve("/update/manifest.txt", c.manifest);
        SetUpdateSite(server);
        ImportPatch refuse("user32.dll", "PostMessageW", reinterpret_cast<void*>(&RefuseOutcomePosts));
        ImportPatch notices("user32.dll", "SendNotifyMessageW", reinterpret_cast<void*>(&CountEndNotices));
        ASSERT_TRUE(refuse.Installed() && notices.Installed());
        g_realPostMessage = reinterpret_cast<decltype(&PostMessageW)>(refuse.Original());
        g_realSendNotify = reinterpret_cast<decltype(&SendNotifyMessageW)>(notices.Original());
        g_refusedOutcomes = 0;
        g_endNotices = 0;
        MessageBoxAnswerer boxes;
        AppProbe launcher = Start();
        ASSERT_TRUE(PumpMessagesUntil([&] { return launcher.newsStatus() != L"Carregando noticias..."; }));

        ClickButton(kVerifyRect);
        // The window handles nothing until the run has ended: its reports are all still queued
        // when the notice of its end, which overtakes them, comes.
        ASSERT_TRUE(WaitFor([] { return g_endNotices.load() > 0; }, std::chrono::seconds(15),
                            std::chrono::milliseconds(10)));
        ASSERT_TRUE(PumpMessagesUntil([&] {
            return !launcher.updating() && (c.boxText == nullptr || !boxes.Seen().empty());
        })) << "the window stays busy";
        DrainMessages();
        EXPECT_EQ(g_refusedOutcomes.load(), 1);
        EXPECT_EQ(launcher.statusText(), c.status);
        if (c.boxText != nullptr) {
            ASSERT_EQ(boxes.Seen().size(), 1u);
            EXPECT_TRUE(boxes.Seen()[0].text.starts_with(c.boxText)) << WideToUtf8(boxes.Seen()[0].text);
        } else {
            EXPECT_TRUE(boxes.Seen().empty());
        }
        Stop();
        app.reset();
    }
}

// The launcher's own exe as GetModuleFileNameW reports it, for the code under test in this process.
std::wstring g_launcherExe;
decltype(&GetModuleFileNameW) g_realModuleFileName = nullptr;
DWORD WINAPI LauncherModuleFileName(HMODULE module, LPWSTR name, DWORD size) {
    if (module != nullptr) return g_realModuleFileName(module, name, size);
    if (size <= g_launcherExe.size()) return 0;
    g_launcherExe.copy(name, g_launcherExe.size());
    name[g_launcherExe.size()] = L'\0';
    return static_cast<DWORD>(g_launcherExe.size());
}

TEST_F(AppTest, ARunThatReplacesTheLauncher_SaysSoAndPlayStillStartsTheGame) {
    const fs::path exe = dir / L"QuorvelLauncher.exe";
    WriteFileBytes(exe, "launcher, versao 1");
    const std::string newVersion = "launcher, versao 2";
    HttpTestServer server;
    server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("QuorvelLauncher.exe", newVersion)));
    server.Serve("/update/QuorvelLauncher.exe", HttpResponse::Ok(newVersion));
    SetUpdateSite(server);
    const fs::path game = InstallTestGame(L"Main.exe", "--lifetime-ms=30000\n");
    g_launcherExe = exe.wstring();
    ImportPatch moduleName("kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&LauncherModuleFileName));
    ASSERT_TRUE(moduleName.Installed());
    g_realModuleFileName = reinterpret_cast<decltype(&GetModuleFileNameW)>(moduleName.Original());
    AppProbe launcher = Start();

    ClickButton(kPlayRect);
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.updating(); }));
    EXPECT_EQ(launcher.statusText(), L"Launcher atualizado: nova versao ao reabrir.");
    EXPECT_EQ(launcher.progress(), 100);
    EXPECT_EQ(ReadFileBytes(exe), newVersion);
    EXPECT_EQ(ReadFileBytes(exe.native() + L".quorvel.old"), "launcher, versao 1");
    EXPECT_TRUE(PumpMessagesUntil([&] { return !RecordValue(dir / L"Main.record", "process_id").empty(); }))
        << "JOGAR AGORA still starts the game";

    // The next run finds the launcher current and says the usual.
    ClickButton(kVerifyRect);
    ASSERT_TRUE(PumpMessagesUntil([&] { return !launcher.updating(); }));
    EXPECT_EQ(launcher.statusText(), L"Cliente atualizado. Pronto para jogar.");
    EndProcesses(ChildProcessesOf(game));
}

}  // namespace
}  // namespace quorvel::test
