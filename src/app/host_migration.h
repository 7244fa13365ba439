// Settings files that still name a host the launcher no longer uses are moved to the built-in
// primary host once, at start-up, and saved:
//  - a file whose update base URL is exactly the fallback one returns to the primary host, with the
//    logo box and veil that go with it;
//  - each of the four addresses (update base, news, Site and Ranking pages) on a former host of the
//    community (QUORVEL_FORMER_ORIGINS at build time) keeps its path on the primary host. An address
//    on any other host is the operator's own choice and stays.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "settings/launcher_config.h"

namespace quorvel {

// True (and `config` rewritten) only when its update base URL is exactly the fallback one.
bool MigrateFromFallbackHost(LauncherConfig& config);

// scheme://host[:port] of a web address, scheme and host in lower case and a default port left
// out; empty for anything that is not an http or https address.
std::wstring OriginOf(std::wstring_view url);

// True when any of the four addresses moved from one of `formerOrigins` to `primaryOrigin`.
bool MigrateFromFormerHosts(LauncherConfig& config, std::span<const std::wstring_view> formerOrigins,
                            std::wstring_view primaryOrigin);

// Both moves with the hosts the launcher was built with; true when `config` changed.
bool MigrateFromOldHosts(LauncherConfig& config);

}  // namespace quorvel
