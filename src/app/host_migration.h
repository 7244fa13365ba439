// Settings files that still name the fallback update site are moved back to the primary host once,
// at start-up, with the logo box and veil that go with it.
#pragma once

#include "settings/launcher_config.h"

namespace quorvel {

// True (and `config` rewritten) only when its update base URL is exactly the fallback one.
bool MigrateFromFallbackHost(LauncherConfig& config);

}  // namespace quorvel
