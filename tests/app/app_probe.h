// The tests' view into a running App: what its window shows and its workers hold, the operations the
// window's messages reach, and the state the paint tests set directly. A friend of App, MainWindow
// and AppWorkers, so none of this is part of their interfaces.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"

namespace quorvel::test {

class AppProbe {
public:
    explicit AppProbe(App& app) : app_(&app) {}

    // The window and its controls.
    HWND hwnd() const { return window().hwnd; }
    HWND resolutionCombo() const { return window().resolutionCombo; }
    HWND windowedCheck() const { return window().windowedCheck; }
    HWND rememberLoginCheck() const { return window().rememberLoginCheck; }
    HWND loginEdit() const { return window().loginEdit; }
    bool hasControlFont() const { return static_cast<bool>(window().controlFont); }
    ImageCompositor* compositor() const { return window().compositor.get(); }
    FloatRect playRect() const { return window().playRect; }
    FloatRect closeRect() const { return window().closeRect; }

    // What the window shows.
    const std::wstring& statusText() const { return window().statusText; }
    int progress() const { return window().progress; }
    const std::vector<NewsItem>& news() const { return window().news; }
    const std::wstring& newsStatus() const { return window().newsStatus; }
    LauncherButton hotButton() const { return window().hotButton; }
    bool trackingMouse() const { return window().trackingMouse; }

    // The settings and the workers.
    const LauncherConfig& config() const { return app_->settings_.Config(); }
    bool updating() const { return workers().updating.load(); }
    bool launchAfterUpdate() const { return workers().launchAfterUpdate; }
    bool useFallbackLinks() const { return workers().useFallbackLinks.load(); }
    const std::thread& updateThread() const { return workers().updateThread; }
    const std::thread& newsThread() const { return workers().newsThread; }
    const StopSignal& cancelUpdate() const { return workers().cancelUpdate; }
    const StopSignal& cancelNews() const { return workers().cancelNews; }
    std::size_t gameWatchers() const { return app_->gameWatchers_.size(); }

    // What the window's messages and the Run steps call.
    void LoadSettings() { app_->LoadSettings(); }
    bool ApplySettings() { return app_->ApplySettings(); }
    void LaunchGame() { app_->LaunchGame(); }
    void StopWorkers() { app_->StopWorkers(); }
    std::wstring LinkFor(LauncherButton button) const { return app_->LinkFor(button); }
    FrameState Frame() const { return window().Frame(updating()); }

    // State set straight, for frames composed in states that are slow to reach.
    void SetHotButton(LauncherButton button) { app_->window_.hotButton = button; }
    void SetProgress(int percent) { app_->window_.progress = percent; }
    void SetNews(std::vector<NewsItem> items, std::wstring status) {
        app_->window_.news = std::move(items);
        app_->window_.newsStatus = std::move(status);
    }
    void SetUpdating(bool updating) { app_->workers_.updating.store(updating); }

private:
    const MainWindow& window() const { return app_->window_; }
    const AppWorkers& workers() const { return app_->workers_; }

    App* app_;
};

}  // namespace quorvel::test
