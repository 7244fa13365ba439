#include "app/app_startup.h"

#include <utility>

#include "app/appearance.h"
#include "app/settings_file.h"
#include "ui/window_painter.h"
#include "util/exception_boundary.h"

namespace quorvel {

std::unique_ptr<ImageCompositor> StartEarlyCompositor(const AppearanceSettings& appearance) {
    auto early = std::make_unique<ImageCompositor>();
    if (!early->Initialize(nullptr)) return nullptr;
    early->BeginAppearance(appearance, LauncherScenery());
    return early;
}

AppStartup::~AppStartup() {
    if (thread_.joinable()) thread_.join();
}

void AppStartup::Begin(AppSettings& settings, std::wstring newsStatusAtStart) {
    if (begun_) return;
    begun_ = true;
    settingsLoadedResult_ = settingsLoaded_.get_future();
    try {
        thread_ = std::thread([this, &settings, newsStatusAtStart] { Work(settings, newsStatusAtStart); });
    } catch (...) {
        Work(settings, std::move(newsStatusAtStart));
    }
}

void AppStartup::Work(AppSettings& settings, std::wstring newsStatusAtStart) {
    ImageCompositor* ahead = nullptr;
    try {
        // The pictures need only the appearance: they are on their way while the rest is read.
        const LauncherConfig pictures = LoadAppearanceConfig(settings.SettingsFile().wstring());
        early_.compositor = StartEarlyCompositor(AppearanceFromConfig(pictures, settings.Directory()));
        settings.Load();
        ahead = early_.compositor.get();
        settingsLoaded_.set_value();
    } catch (...) {
        settingsLoaded_.set_exception(std::current_exception());
        return;
    }
    // A frame that cannot be composed ahead is composed at the first paint.
    if (ahead == nullptr) return;
    Unthrowing([&] {
        OpeningTexts opening{kReadyStatus, std::move(newsStatusAtStart)};
        ComposeFrame(*ahead, OpeningFrame(opening));
        ahead->FinishFrame();
        early_.composedFor = std::move(opening);
    });
}

void AppStartup::StartCompositorHere(const AppearanceSettings& appearance) {
    early_.compositor = StartEarlyCompositor(appearance);
}

void AppStartup::WaitForSettings() {
    if (settingsLoadedResult_.valid()) settingsLoadedResult_.get();
}

EarlyCompositor AppStartup::TakeCompositor() {
    if (thread_.joinable()) thread_.join();
    return std::exchange(early_, EarlyCompositor{});
}

void AppStartup::Finish() {
    if (thread_.joinable()) thread_.join();
    WaitForSettings();
}

}  // namespace quorvel
