// The manifest of one update run: from the configured base URL, or from the fallback site when the
// configured address is the built-in primary and cannot deliver one. With manifest keys each site's
// manifest must also come with `<manifest>.sig` beside it, verify against the key, carry a
// well-formed version and expiry, be unexpired, and have a version no lower than the highest this
// user has accepted for the client folder under that key; nothing of a manifest is used before
// that. Every manifest must also read as a whole (ParseManifest); only then is its version
// recorded, so a signed but unreadable manifest cannot lock out the readable one before it. A manifest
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

#include "update/manifest/manifest.h"
#include "update/manifest/manifest_header.h"
#include "update/manifest/update_sources.h"
#include "util/stop_signal.h"

namespace quorvel {

// One GET into memory of at most `maxBytes`, as the run's transfers make it; the fetch passes the
// cancel through. `TooLarge` when the body would pass the cap (nothing more is read).
enum class ManifestDownloadResult { Done, Failed, TooLarge };
using ManifestDownload = std::function<ManifestDownloadResult(const std::wstring& url, std::uint64_t maxBytes,
                                                              std::string& body, std::wstring& error)>;

// A signature is 88 characters of base64; anything much longer is no signature and is not read on.
inline constexpr std::uint64_t kMaxSignatureBytes = 4096;

struct FetchedManifest {
    std::wstring baseUrl;  // the files of the run come from here
    std::string bytes;     // as accepted
    std::vector<ManifestEntry> entries;  // the bytes as ParseManifest reads them in the client folder
};

// The manifest `manifestName` of the site at `baseUrl`, with the hosts and keys of `sources`. False with
// one Portuguese message in `error`; on success `error` may still hold why the primary site was
// not used.
bool FetchManifest(const std::filesystem::path& clientDirectory, const std::wstring& baseUrl,
                   const std::wstring& manifestName, const UpdateSources& sources, const StopSignal& cancel, const ManifestDownload& download,
                   FetchedManifest& manifest, std::wstring& error);

// The checks on one site's answer: the signature (base64 text as published) over the exact bytes
// with any of `publicKeys` (64 bytes each), then the header, the expiry against `now` (seconds
// since 1970, UTC) and the version against `acceptedVersions[k]` of the key `k` that verified it.
// Fills `header` and `verifiedBy` (that k) and returns true when all pass.
bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys, std::int64_t now,
                         const std::vector<std::uint64_t>& acceptedVersions, ManifestHeader& header,
                         std::size_t& verifiedBy, std::wstring& error);

}  // namespace quorvel
