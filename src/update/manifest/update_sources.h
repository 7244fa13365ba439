// Where an update run may take its manifest from, and which keys its manifest must be signed with.
// The launcher exe fills this once from its build settings (app/main.cpp); tests and tools pass
// their own hosts and keys.
#pragma once

#include <string>
#include <string_view>

#include "settings/server_addresses.h"

namespace quorvel {

struct UpdateSources {
    // The built-in primary update address. Only a configured address equal to it has a mirror.
    std::wstring primaryBaseUrl;
    // Tried when the primary cannot deliver an acceptable manifest.
    std::wstring fallbackBaseUrl;
    // Base64 of the 64-byte X || Y of each P-256 key, separated by commas while a key is replaced;
    // empty: manifests are taken unsigned.
    std::string publicKeys;
};

// The community's hosts as built in (settings/server_addresses.h) with `publicKeys`.
inline UpdateSources BuiltInUpdateSources(std::string_view publicKeys) {
    return UpdateSources{kPrimaryUpdateBaseUrl, kFallbackUpdateBaseUrl, std::string(publicKeys)};
}

}  // namespace quorvel
