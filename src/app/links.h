// The web pages behind the Site and Ranking buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/launcher_config.h"
#include "ui/window_layout.h"

namespace quorvel {

// The address in the one form the button may open, or nothing when it is not an http or https URL
// with a host. The shell also reads what it is given as a path, so the settings file must not reach
// a program or a file through it: the scheme and host come out in lower case, "." and ".." segments
// are resolved inside the path (a percent-encoded dot counts as a dot), and an address with
// whitespace, control characters, a backslash, a user name, a bad port or a dot segment left in its
// query or fragment is refused.
std::optional<std::wstring> CanonicalWebAddress(std::wstring_view url);

// The fallback host's pages until the configured news address has answered, then the configured
// ones ("Site" and "Discord" of section "Links"). Empty for the other buttons.
std::wstring LinkForButton(LauncherButton button, bool useFallbackLinks, const LauncherConfig& config);

}  // namespace quorvel
