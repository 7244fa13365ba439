// The launcher's one application object. It owns the window and what it shows (MainWindow), the
// settings in force (AppSettings), the update and news workers (AppWorkers), the start-up work
// (AppStartup) and the full-screen watches of the games it started (GameWindowWatcher), and it
// handles the window's messages that concern more than the window.
//
// Every App function runs on the window thread. Off it run only:
//  - AppStartup's work on the start-up thread: AppSettings::Load, the early compositor and the
//    first frame composed ahead. OnCreate waits for the settings; the first paint (or a window
//    that could not be made) joins the thread.
//  - AppWorkers::RunUpdateWorker and RunNewsWorker, at most one thread of each, joined when the
//    window handles its result, at the next start of its kind, or by StopWorkers.
//  - WatchGameWindow, one thread per GameWindowWatcher: told to stop at WM_DESTROY and joined by
//    StopWorkers; one that has ended by itself is joined at the next launch of the game.
//  - The compositor's picture loader (ui/image_compositor.h), joined by the compositor before it
//    draws and when it goes.
// Run calls StopWorkers after its message loop and the destructor calls it again, so no thread the
// App started outlives it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_startup.h"
#include "app/app_workers.h"
#include "app/main_window.h"
#include "app/worker_messages.h"
#include "game/game_window_watcher.h"
#include "update/session_options.h"
#include "update/manifest/update_sources.h"
#include "util/handles.h"

namespace quorvel {

namespace test {
class AppProbe;
}

class App {
public:
    // The launcher beside its exe: settings, pictures, client files and game are found in the
    // executable's directory.
    App();
    // The same launcher working on another directory. Tests run the whole App in their own process
    // on a temporary client directory; the launcher itself uses the constructor above.
    explicit App(std::filesystem::path directory);
    // Stops and joins whatever still runs (Run has normally done so already).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Where updates come from (the exe passes the keys it was built with) and how the update run's
    // transfers behave (tests shorten them); set before the window is made.
    void SetUpdateSources(UpdateSources sources) { workers_.SetUpdateSources(std::move(sources)); }
    void SetUpdateTransfers(const HttpSessionOptions& transfers) { workers_.SetUpdateTransfers(transfers); }
    // Where the update runs write their events; it must outlive the App.
    void SetSupportLog(SupportLog* log) { workers_.SetSupportLog(log); }

    // The whole life of the launcher; returns the exit code.
    int Run(HINSTANCE instance, int showCommand);
    // Starts AppStartup's work, so that it overlaps COM's start; Run begins it itself when the
    // caller has not.
    void BeginStartup();

    // The steps of Run, in the order it takes them, after it has made the directory current; tests
    // call them one by one and leave their current directory alone.
    // Loads the settings file and moves it off the fallback update host when it points there.
    void LoadSettings();
    // Shows the window with its first frame, then loads the common controls and starts the news.
    bool CreateMainWindow(HINSTANCE instance, int showCommand);
    // Returns the wParam of the last message retrieved.
    WPARAM RunMessageLoop();
    // Asks both workers and every game watch to stop and joins them.
    void StopWorkers();

private:
    friend class test::AppProbe;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

    // The window's messages that reach beyond it (app_window.cpp).
    LRESULT OnCreate();
    LRESULT OnPaint();
    LRESULT OnClose();
    LRESULT OnDestroy();
    LRESULT OnNcDestroy(WPARAM wParam, LPARAM lParam);
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnLButtonUp(LPARAM lParam);
    // Opens web pages only, in the canonical form CanonicalWebAddress accepted: any other text (a
    // program, a file, a path climbing out of the address) is ignored.
    void OpenUrl(const std::wstring& url);
    // The address the Site or Ranking button opens now.
    std::wstring LinkFor(LauncherButton button) const;

    // The workers started from the window and their results (app_tasks.cpp). While the close
    // question is open the results wait (below).
    // `fullCheck`: the player's "Verificar arquivos", which hashes every listed file.
    void StartUpdate(bool launchAfter, bool fullCheck = false);
    void StartNewsLoad();
    // Notes the payload taken back, then hands the message to its handler below.
    LRESULT OnWorkerMessage(UINT message, LPARAM lParam);
    LRESULT OnUpdateProgress(LPARAM lParam);
    LRESULT OnUpdateFinished(LPARAM lParam);
    LRESULT OnNewsLoaded(LPARAM lParam);
    void DeliverUpdateOutcome(std::unique_ptr<UpdateOutcome> outcome);
    void FinishUpdate(std::unique_ptr<UpdateOutcome> outcome);
    void ShowNews(std::unique_ptr<NewsResult> result);
    void DeliverHeldResults();

    // The settings between the controls and the game (AppSettings), with the window's controls.
    bool ApplySettings();
    void SyncControlsFromConfig();

    // Starts the game beside the launcher and, for full screen, its watch (app_launch.cpp).
    void LaunchGame();
    void WatchGame(UniqueProcess game, int timeoutMs);

    // Declared before the start-up work, which fills it on its own thread, so that it outlives it.
    AppSettings settings_;
    MainWindow window_;
    AppWorkers workers_;
    AppStartup startup_;
    // The full-screen watches of the games started; ended by StopWorkers, finished ones also at
    // the next start.
    std::vector<std::unique_ptr<GameWindowWatcher>> gameWatchers_;

    // The question's message box runs its own message loop, which would hand it the workers'
    // results: they wait here until the player has answered.
    bool closeQuestionOpen_ = false;
    std::optional<std::unique_ptr<UpdateOutcome>> heldUpdate_;
    std::optional<std::unique_ptr<NewsResult>> heldNews_;
    // Set from a run's end to the next start: a run's end can come as a sent notice (its outcome's
    // post failed), which overtakes its progress reports still queued; those are stale then.
    bool runEnded_ = false;
};

}  // namespace quorvel
