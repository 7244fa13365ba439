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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_header.h"
#include "update/manifest/update_sources.h"
#include "util/error_code.h"
#include "util/stop_signal.h"

namespace quorvel {

// How long one transfer of a manifest or its signature keeps trying.
struct ManifestPatience {
    // Another site takes over when this one cannot deliver: give up after the short budget.
    bool giveWay = false;
    // No attempt after this (the end of the time the sites get in turn).
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    // The site asked to be left alone until then when it was last asked.
    std::optional<RetryHoldoff> holdoff;
};

// One GET of at most `maxBytes` into `sink`, as the run's transfers make it, trying as `patience`
// says; the fetch passes the cancel through. A body that would pass the cap is a `TooLarge`
// failure (nothing more is read).
using ManifestDownload = std::function<bool(const std::wstring& url, std::uint64_t maxBytes,
                                            const ManifestPatience& patience, TransferSink& sink,
                                            TransferFailure& failure)>;

// Why a site's manifest was not taken. The player's text of each is worded by the run
// (update_messages.h); the rules here report what failed, where, and the code the failing call gave.
enum class ManifestProblem {
    None,
    KeyList,              // the launcher's own list of keys is broken; no site was asked
    Download,             // the manifest's transfer failed (`transfer`; a cancel too); subject: its URL
    TooLarge,             // more than kMaxManifestBytes; subject: the manifest's URL
    SignatureMissing,     // the signature's transfer failed (`transfer`); subject: the signature's URL
    SignatureUnreadable,  // too long, not base64 or not 64 bytes; subject: the signature's URL
    SignatureMismatch,    // no trusted key verifies it; subject: the manifest's URL
    SignatureUnchecked,   // the system could not check it; code: the NTSTATUS
    Header,               // `header` says which line is missing or malformed
    Expired,              // `expiresAt` has passed
    OlderVersion,         // `version` is below `acceptedVersion`
    Lines,                // a line the rules refuse: `text` is ParseManifest's message
    RecordRead,           // the accepted versions could not be read; code: the registry's status
    RecordWrite,          // the new version could not be recorded; code: the registry's status
};

struct ManifestFailure {
    ManifestProblem problem = ManifestProblem::None;
    std::wstring subject;  // the URL asked, where the problem has one
    ErrorCode code;        // the transfer's (a Windows code or the HTTP status), the NTSTATUS, the LSTATUS
    TransferFailure transfer;  // Download, SignatureMissing
    ManifestHeaderStatus header = ManifestHeaderStatus::Ok;
    std::int64_t expiresAt = 0;        // Expired
    std::uint64_t version = 0;         // OlderVersion
    std::uint64_t acceptedVersion = 0;
    std::wstring text;                 // Lines
};

// A signature is 88 characters of base64; anything much longer is no signature and is not read on.
inline constexpr std::uint64_t kMaxSignatureBytes = 4096;

// The manifest is read as it arrives (manifest_reader.h); its bytes are not kept.
struct FetchedManifest {
    std::wstring baseUrl;  // the files of the run come from here
    // Its comment lines, each with an LF: all a run reads of a manifest beyond its entries (the
    // header, the chunk index lines, the full-check line).
    std::string comments;
    ManifestEntries entries;  // as ParseManifest reads the manifest in the client folder
    // Why the built-in primary's manifest was not taken, whenever the fallback was asked for one.
    std::optional<ManifestFailure> primaryFailure;
};

// The manifest `manifestName` of the site at `baseUrl`, with the hosts and keys of `sources`. False
// with the failure that tells most: the fallback's, unless it did not answer where the primary
// refused.
//
// A site that cannot deliver gives way to the other one after a short while. When there is no
// other site, or it cannot deliver either, the sites whose transfers ran out of time (a failure that
// may pass) are asked again in turn, each no sooner than it asked, until `keepTrying` has passed
// since the first request; the last site left keeps trying on its own until then.
bool FetchManifest(const std::filesystem::path& clientDirectory, const std::wstring& baseUrl,
                   const std::wstring& manifestName, const UpdateSources& sources, const StopSignal& cancel,
                   const ManifestDownload& download, FetchedManifest& manifest, ManifestFailure& failure,
                   std::chrono::milliseconds keepTrying = {});

// The checks on one site's answer: the signature (base64 text as published) over the exact bytes
// with any of `publicKeys` (64 bytes each), then the header, the expiry against `now` (seconds
// since 1970, UTC) and the version against `acceptedVersions[k]` of the key `k` that verified it.
// Fills `header` and `verifiedBy` (that k) and returns true when all pass; otherwise fills the
// failure's problem and what it names (its subject is the caller's).
bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys, std::int64_t now,
                         const std::vector<std::uint64_t>& acceptedVersions, ManifestHeader& header,
                         std::size_t& verifiedBy, ManifestFailure& failure);

}  // namespace quorvel
