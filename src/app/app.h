// The launcher's one application object: its borderless window and child controls, the settings in
// force, the update and news workers with their flags, and what the window shows. Every method runs
// on the UI thread except RunUpdateWorker and RunNewsWorker, the bodies of the two worker threads:
// they see only the window handle, the atomic flags and their own copies.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_file.h"
#include "app/worker_messages.h"
#include "game/game_window_watcher.h"
#include "news/news_feed.h"
#include "ui/image_compositor.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"
#include "update/downloads.h"
#include "util/handles.h"
#include "update/update_sources.h"
#include "util/stop_signal.h"

namespace quorvel {

// The status line of a window that has just opened.
inline constexpr wchar_t kReadyStatus[] = L"Pronto. Clique em JOGAR AGORA.";

class App {
public:
    // The launcher beside its exe: settings, pictures, client files and game are found in the
    // executable's directory.
    App();
    // The same launcher working on another directory. Tests run the whole App in their own process
    // on a temporary client directory; the launcher itself uses the constructor above.
    explicit App(std::filesystem::path directory);
    // Joins any worker still running (Run has normally done so already).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The whole life of the launcher; returns the exit code.
    int Run(HINSTANCE instance, int showCommand);
    // Run's first work on a thread of its own, so that it overlaps COM's and the window's start on
    // this one: loading the settings, starting GDI+ and the pictures' decoding, then composing the
    // first frame for the state the window opens in. WM_CREATE waits for the settings and rethrows
    // what loading them threw; the first paint waits for the rest and shows that frame when the
    // state is still the same. Run begins it itself when the caller has not.
    void BeginStartup();

    // The steps of Run, in the order it takes them, after it has made the directory current; tests
    // call them one by one and leave their current directory alone.
    // Loads the settings file and moves it off the fallback update host when it points there.
    void LoadSettings();
    // Shows the window with its first frame, then loads the common controls and starts the news.
    bool CreateMainWindow(HINSTANCE instance, int showCommand);
    // Returns the wParam of the last message retrieved.
    WPARAM RunMessageLoop();
    // Asks both workers to stop and joins them.
    void StopWorkers();

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void SetStatus(std::wstring text, int percent);
    void EnableControls(bool enable);
    LauncherButton HitTestButton(int x, int y) const;
    void InvalidateButton(LauncherButton button);
    // Opens web pages only, in the canonical form CanonicalWebAddress accepted: any other text (a
    // program, a file, a path climbing out of the address) is ignored.
    void OpenUrl(const std::wstring& url);
    // The address the Site or Ranking button opens now.
    std::wstring LinkFor(LauncherButton button) const;

    void StartUpdate(bool launchAfter);
    void StartNewsLoad();
    bool ApplySettings();
    void SyncControlsFromConfig();
    void LaunchGame();

    void CreateControls();
    HBRUSH GetControlBrush();
    void Layout();
    void Paint();
    // What the next frame shows, taken from the fields below.
    FrameState Frame() const;

    // State, owned by the UI thread except the two atomics and the two stop signals.
    HWND hwnd = nullptr;
    HWND resolutionCombo = nullptr;
    HWND windowedCheck = nullptr;
    HWND rememberLoginCheck = nullptr;
    HWND loginEdit = nullptr;
    UniqueFont controlFont;
    UniqueBrush controlBrush;
    std::unique_ptr<ImageCompositor> compositor;
    std::filesystem::path iniPath;
    LauncherConfig config;
    // Where updates come from; the exe sets the keys it was built with (main.cpp).
    UpdateSources updateSources = BuiltInUpdateSources({});
    std::thread updateThread;
    // The update run's transfer settings (time-outs, retries); set before a run starts.
    HttpSessionOptions updateTransfers = UpdateSessionOptions();
    StopSignal cancelUpdate;
    std::atomic<bool> updating{false};
    std::thread newsThread;
    std::atomic<bool> useFallbackLinks{true};
    StopSignal cancelNews;
    std::vector<NewsItem> news;
    std::wstring newsStatus = L"Carregando noticias...";
    std::wstring statusText = L"Inicializando...";
    int progress = 0;
    bool launchAfterUpdate = false;
    LauncherButton hotButton = LauncherButton::None;
    bool trackingMouse = false;
    FloatRect playRect;
    FloatRect verifyRect;
    FloatRect siteRect;
    FloatRect rankingRect;
    FloatRect closeRect;

private:
    // What the first frame composed ahead was composed for.
    struct PreparedFrame {
        std::wstring status;
        std::wstring newsStatus;
    };
    void StartupWork(std::wstring newsStatusAtStart);
    // Starts GDI+ and the pictures' decoding, so the window can be made meanwhile.
    void StartCompositor(const AppearanceSettings& appearance);
    // The state the window opens in, with the texts of `prepared`.
    static FrameState OpeningFrame(const PreparedFrame& prepared);
    // Composes the window's opening frame, texts included, ready to be shown.
    void PrepareFirstFrame(ImageCompositor& ahead, PreparedFrame prepared);
    // Waits for the settings BeginStartup loads; rethrows what loading them threw, once.
    void WaitForSettings();
    // Waits for all of BeginStartup's work.
    void FinishStartup();
    // The compositor, once the start-up work no longer uses it, attached to the window.
    ImageCompositor* ReadyCompositor();

    LRESULT OnCreate();
    LRESULT OnSize(LPARAM lParam);
    LRESULT OnPaint();
    LRESULT OnClose();
    LRESULT OnDestroy();
    LRESULT OnNcDestroy(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
    LRESULT OnMeasureItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnDrawItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnCtlColorEdit(WPARAM wParam);
    LRESULT OnCtlColorStatic(WPARAM wParam);
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnMouseMove(LPARAM lParam);
    LRESULT OnMouseLeave();
    // Asks for WM_MOUSELEAVE, or withdraws the request; `trackingMouse` follows.
    void TrackMouseLeave(bool track);
    LRESULT OnLButtonUp(LPARAM lParam);
    // Notes the payload taken back, then hands the message to its handler below.
    LRESULT OnWorkerMessage(UINT message, LPARAM lParam);
    LRESULT OnUpdateProgress(LPARAM lParam);
    LRESULT OnUpdateFinished(LPARAM lParam);
    LRESULT OnNewsLoaded(LPARAM lParam);

    // What the worker messages do; while the close question is open their results wait (below).
    void FinishUpdate(std::unique_ptr<UpdateOutcome> outcome);
    void ShowNews(std::unique_ptr<NewsResult> result);
    void ShowNewsUnavailable();
    void DeliverHeldResults();

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

    // Starts the full-screen watch over a game just started.
    void WatchGame(UniqueProcess game, int timeoutMs);

    // Worker bodies, on their own threads; `window` is the launcher window, fixed before they start.
    void RunUpdateWorker(HWND window, const std::filesystem::path& directory, const LauncherConfig& configCopy);
    void RunNewsWorker(HWND window, const std::wstring& url, std::uint32_t maxItems);

    std::filesystem::path directory_;
    bool startupBegun_ = false;
    std::thread startupThread_;
    std::promise<void> settingsLoaded_;
    std::future<void> settingsLoadedResult_;
    std::optional<PreparedFrame> preparedFrame_;

    // The question's message box runs its own message loop, which would hand it the workers'
    // results: they wait here until the player has answered.
    bool closeQuestionOpen_ = false;
    std::optional<std::unique_ptr<UpdateOutcome>> heldUpdate_;
    std::optional<std::unique_ptr<NewsResult>> heldNews_;

    // The full-screen watches of the games started, each stopped and joined by StopWorkers.
    std::vector<std::unique_ptr<GameWindowWatcher>> gameWatchers_;
};

}  // namespace quorvel
