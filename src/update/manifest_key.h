// The manifest public keys this program was built with (CMake option QUORVEL_MANIFEST_PUBLIC_KEY):
// base64 of the 64-byte X || Y of a P-256 key, or several such keys separated by commas while a
// key is being replaced; empty for a build that takes manifests unsigned.
// Compiled in, never read from the settings file: a manifest may list that file, so it cannot be
// the one to say which key holds.
#pragma once

#include <string_view>

namespace quorvel {

// Defined in manifest_key.cpp alone, so a build can compile that one file again with its own key
// and link it ahead of quorvel_core (the launcher exe does).
std::string_view BuiltInManifestPublicKey();

}  // namespace quorvel
