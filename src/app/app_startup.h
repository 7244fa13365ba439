// Run's first work, on a thread of its own so that it overlaps COM's and the window's start on the
// window thread: loading the settings, starting GDI+ and the pictures' decoding, then composing the
// first frame for the state the window opens in. The window's creation waits for the settings and
// rethrows what loading them threw; the first paint takes the compositor over, waiting for the
// rest. Until the settings are in, the window thread touches neither them nor the compositor;
// after that the start-up thread uses only the compositor, until it is taken over.
#pragma once

#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "app/main_window.h"
#include "ui/image_compositor.h"

namespace quorvel {

class AppStartup {
public:
    AppStartup() = default;
    // Waits for the thread, if it still runs.
    ~AppStartup();
    AppStartup(const AppStartup&) = delete;
    AppStartup& operator=(const AppStartup&) = delete;

    // Starts the work on its own thread (or does it here, without a thread to be had). Once only.
    void Begin(AppSettings& settings, std::wstring newsStatusAtStart);
    bool Begun() const { return begun_; }
    // Without Begin: the compositor is started here, on the window thread, for the window to take.
    void StartCompositorHere(const AppearanceSettings& appearance);

    // Waits for the settings; rethrows what loading them threw, once.
    void WaitForSettings();
    // After WaitForSettings: a compositor was made and not yet taken over.
    bool HasCompositor() const { return early_.compositor != nullptr; }
    // The thread has not been joined yet (it may still compose the first frame).
    bool Composing() const { return thread_.joinable(); }
    // Waits for the thread and hands over what it made (maybe nothing).
    EarlyCompositor TakeCompositor();
    // Waits for all of the work.
    void Finish();

private:
    void Work(AppSettings& settings, std::wstring newsStatusAtStart);

    bool begun_ = false;
    std::thread thread_;
    std::promise<void> settingsLoaded_;
    std::future<void> settingsLoadedResult_;
    EarlyCompositor early_;
};

// GDI+ started and the pictures' decoding begun, before any window exists; null when GDI+ fails.
std::unique_ptr<ImageCompositor> StartEarlyCompositor(const AppearanceSettings& appearance);

}  // namespace quorvel
