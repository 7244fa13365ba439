// Section "Screen" of the game client's own option file, kept in step with the chosen screen size and
// window mode. The launcher only writes this file; other sections and keys stay as they are.
#pragma once

#include <filesystem>

#include "settings/launcher_config.h"

namespace quorvel {

// `baseDirectory` is the launcher's folder; an absolute `clientConfigFile` stands by itself. True only
// when the folder exists or was made and all six keys were written. Shows nothing.
bool WriteClientOptionFile(const std::filesystem::path& baseDirectory, const LauncherConfig& config);

}  // namespace quorvel
