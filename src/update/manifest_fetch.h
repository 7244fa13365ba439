// The manifest of one update run: from the configured base URL, or from the built-in fallback site
// when the built-in primary cannot deliver one. With a manifest key (manifest_key.h) each site's
// manifest must also come with `<manifest>.sig` beside it, verify against the key, carry a
// well-formed version and expiry, be unexpired, and have a version no lower than the highest this
// user has accepted for the client folder; nothing of a manifest is used before that. A manifest
// the primary delivers but that is refused sends the run to the fallback, under the same checks:
// a player behind a compromised primary still gets updates from a good mirror, and an old manifest
// replayed by either host never wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/launcher_config.h"
#include "update/manifest_header.h"

namespace quorvel {

// One GET into memory, as the run's transfers make it; the fetch passes the cancel flag through.
using ManifestDownload = std::function<bool(const std::wstring& url, std::string& body, std::wstring& error)>;

struct FetchedManifest {
    std::wstring baseUrl;  // the files of the run come from here
    std::string bytes;     // accepted, still unparsed
};

// Uses `config.baseUrl` and `config.manifest`, and the built-in key. False with one Portuguese
// message in `error`; on success `error` may still hold why the primary site was not used.
bool FetchManifest(const std::filesystem::path& clientDirectory, const LauncherConfig& config,
                   const std::atomic<bool>& cancel, const ManifestDownload& download, FetchedManifest& manifest,
                   std::wstring& error);

// The same with the keys given as base64, separated by commas (empty: no signature checks).
bool FetchManifest(const std::filesystem::path& clientDirectory, const LauncherConfig& config,
                   std::string_view publicKeysBase64, const std::atomic<bool>& cancel, const ManifestDownload& download,
                   FetchedManifest& manifest, std::wstring& error);

// The checks on one site's answer: the signature (base64 text as published) over the exact bytes
// with any of `publicKeys` (64 bytes each), then the header, the expiry against `now` (seconds
// since 1970, UTC) and the version against `acceptedVersion`. Fills `header` and returns true when all pass.
bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys,
                         std::int64_t now, std::uint64_t acceptedVersion, ManifestHeader& header, std::wstring& error);

}  // namespace quorvel
