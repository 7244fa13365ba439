// The compositor's appearance values, taken from the settings in force.
#pragma once

#include <filesystem>

#include "settings/launcher_config.h"
#include "ui/image_compositor.h"

namespace quorvel {

// Picture paths joined to `directory` (absolute ones stand alone), percentages clamped to 0..100
// and made fractions, the logo box as floats with its size at least 1.
AppearanceSettings AppearanceFromConfig(const LauncherConfig& config, const std::filesystem::path& directory);

}  // namespace quorvel
