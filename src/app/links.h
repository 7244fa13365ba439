// The web pages behind the Site and Ranking buttons.
#pragma once

#include <string>
#include <string_view>

#include "app/launcher_config.h"
#include "ui/window_layout.h"

namespace quorvel {

// True for an address that starts with "http://" or "https://" in any letter case: the settings
// file cannot make a button start a program or open a file.
bool IsWebAddress(std::wstring_view url);

// The fallback host's pages until the configured news address has answered, then the configured
// ones ("Site" and "Discord" of section "Links"). Empty for the other buttons.
std::wstring LinkForButton(LauncherButton button, bool useFallbackLinks, const LauncherConfig& config);

}  // namespace quorvel
