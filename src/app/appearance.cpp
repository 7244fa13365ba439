#include "app/appearance.h"

#include <algorithm>

namespace quorvel {
namespace {

float Fraction(int percent) { return static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f; }
float AtLeastOne(int pixels) { return pixels <= 0 ? 1.0f : static_cast<float>(pixels); }

}  // namespace

AppearanceSettings AppearanceFromConfig(const LauncherConfig& config, const std::filesystem::path& directory) {
    AppearanceSettings settings;
    settings.backgroundPath = (directory / config.background).wstring();
    settings.logoPath = (directory / config.logo).wstring();
    settings.showLogo = config.showLogo;
    settings.showFallbackTitle = config.showFallbackTitle;
    settings.backgroundOpacity = Fraction(config.backgroundOpacity);
    settings.logoOpacity = Fraction(config.logoOpacity);
    settings.backgroundDarkness = Fraction(config.backgroundDarkness);
    settings.logoX = static_cast<float>(config.logoX);
    settings.logoY = static_cast<float>(config.logoY);
    settings.logoWidth = AtLeastOne(config.logoWidth);
    settings.logoHeight = AtLeastOne(config.logoHeight);
    return settings;
}

}  // namespace quorvel
