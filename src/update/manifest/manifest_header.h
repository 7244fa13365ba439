// What a signed manifest carries besides its file lines: a version the operator raises with every
// publish and the moment after which it must no longer be used, as two comment lines that older
// launchers skip. The signature and the public key travel as base64 text (util/base64.h). Text
// rules only, so the launcher and the operator's tool (also on Linux) read them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kManifestVersionPrefix = "#quorvel-version:";
inline constexpr std::string_view kManifestExpiresPrefix = "#quorvel-expires:";
// "#quorvel-check: full": every start hashes every listed file, whatever the launcher recorded of
// them (check/verified_state.h). Read in signed and unsigned manifests alike.
inline constexpr std::string_view kManifestCheckPrefix = "#quorvel-check:";
inline constexpr std::string_view kFullCheckValue = "full";
// The signature is published beside the manifest under its name plus this suffix.
inline constexpr const wchar_t* kManifestSignatureSuffix = L".sig";

// A P-256 public key as the 64 bytes X || Y, and a signature as the 64 bytes r || s.
inline constexpr std::size_t kManifestKeyBytes = 64;
inline constexpr std::size_t kManifestSignatureBytes = 64;

struct ManifestHeader {
    std::uint64_t version = 0;   // 1 or more
    std::int64_t expiresAt = 0;  // seconds since 1970-01-01T00:00:00Z (util/utc_time.h)
};

enum class ManifestHeaderStatus {
    Ok,
    VersionMissing,
    VersionMalformed,  // not a positive decimal number, out of range, or given twice
    ExpiryMissing,
    ExpiryMalformed,   // not YYYY-MM-DDTHH:MM:SSZ with a real date, or given twice
};

// Finds the two header lines anywhere among the manifest's comment lines (byte order mark and
// line ends as the manifest parser reads them). A single blank may follow the colon.
ManifestHeaderStatus ReadManifestHeader(std::string_view manifest, ManifestHeader& header);

// Whether a "#quorvel-check:" line asks for the full check. A value this launcher does not know
// counts as "full": hashing more is never wrong.
bool ManifestAsksFullCheck(std::string_view manifest);

// The version line's value: decimal digits only, 1 to 2^64 - 1.
std::optional<std::uint64_t> ParseManifestVersion(std::string_view text);

}  // namespace quorvel
