#include "signing_commands.h"

#include "atomic_file.h"
#include "client_files.h"
#include "commands.h"
#include "launcher_rules.h"
#include "manifest_source.h"
#include "platform.h"
#include "signing_platform.h"
#include "signing_record.h"
#include "update/manifest/manifest_header.h"
#include "util/base64.h"
#include "util/utc_time.h"
#include "util/text.h"
#include "util/text_lines.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

namespace quorvel::tool {

namespace {

namespace fs = std::filesystem;

fs::path SignatureFileOf(const fs::path& manifest) {
    fs::path signature = manifest;
    signature += kManifestSignatureSuffix;
    return signature;
}

std::string HeaderProblem(ManifestHeaderStatus status) {
    switch (status) {
        case ManifestHeaderStatus::VersionMissing:
            return "HEADER: no #quorvel-version line; players refuse the manifest";
        case ManifestHeaderStatus::VersionMalformed:
            return "HEADER: the #quorvel-version line is not one positive decimal number; players refuse the manifest";
        case ManifestHeaderStatus::ExpiryMissing:
            return "HEADER: no #quorvel-expires line; players refuse the manifest";
        case ManifestHeaderStatus::ExpiryMalformed:
            return "HEADER: the #quorvel-expires line is not one YYYY-MM-DDTHH:MM:SSZ time; players refuse the manifest";
        case ManifestHeaderStatus::Ok:
            break;
    }
    return {};
}

// check-site and verify-signature warn this long before the expiry.
constexpr std::int64_t kExpiryWarningSeconds = 7 * 86400;

std::string Remaining(std::int64_t seconds) {
    // Rounded to the nearest unit: a manifest signed for 30d a minute ago still reads "30 days".
    if (seconds >= 2 * 86400) return std::to_string((seconds + 43200) / 86400) + " days";
    if (seconds >= 2 * 3600) return std::to_string((seconds + 1800) / 3600) + " hours";
    return std::to_string((seconds + 30) / 60) + " minutes";
}

// The manifest without its header lines, the version those lines named, and its line end.
struct ManifestParts {
    std::string byteOrderMark;
    std::string body;
    std::string lineEnd = "\n";
    std::optional<std::uint64_t> version;
};

ManifestParts SplitHeader(std::string_view manifest) {
    ManifestParts parts;
    if (manifest.starts_with(kUtf8ByteOrderMark)) parts.byteOrderMark = kUtf8ByteOrderMark;
    TextLines lines(manifest);
    std::string_view line;
    while (lines.Next(line)) {
        const std::string_view raw = lines.Raw();
        if (lines.Number() == 1 && raw.ends_with("\r\n")) parts.lineEnd = "\r\n";
        if (line.substr(0, kManifestVersionPrefix.size()) == kManifestVersionPrefix) {
            std::string_view value = line.substr(kManifestVersionPrefix.size());
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (const auto version = ParseManifestVersion(value); version && (!parts.version || *version > *parts.version)) {
                parts.version = version;
            }
            continue;
        }
        if (line.substr(0, kManifestExpiresPrefix.size()) == kManifestExpiresPrefix) continue;
        parts.body += raw;
    }
    return parts;
}

}  // namespace

std::int64_t NowUtc() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool ReadPublicKeyArgument(const std::string& argument, std::string& key, std::string& error) {
    constexpr const char* kExpected = "expected the public key as keygen prints it (88 base64 characters after "
                                      "QUORVEL_MANIFEST_PUBLIC_KEY=) or a file holding it (manifest-public-key.txt)";
    std::string text = argument;
    std::optional<std::string> decoded = DecodeBase64(text);
    if (!decoded || decoded->size() != kManifestKeyBytes) {
        std::string fileText;
        std::error_code ignored;
        if (fs::is_directory(PathFromUtf8(argument), ignored) || !ReadWholeFile(PathFromUtf8(argument), fileText)) {
            const std::string shown = argument.size() > 100 ? argument.substr(0, 100) + "..." : argument;
            error = "--public-key " + shown + ": neither a key nor a readable file; " + kExpected;
            return false;
        }
        decoded = DecodeBase64(fileText);
        if (!decoded || decoded->size() != kManifestKeyBytes) {
            error = "--public-key " + argument + ": " +
                    (fileText.find("PRIVATE KEY-----") != std::string::npos
                         ? std::string("a private key, which never leaves the signing machine; ")
                         : std::string("holds no public key; ")) +
                    kExpected;
            return false;
        }
    }
    key = std::move(*decoded);
    return true;
}

bool ParseExpiryArgument(const std::string& text, std::int64_t now, std::int64_t& expiresAt, std::string& error) {
    // Ten years at most: a signed manifest that never expires defeats the point of expiry.
    constexpr std::int64_t kLongestSeconds = 3660LL * 86400;
    if (const auto absolute = ParseUtcTimestamp(text)) {
        if (*absolute <= now) {
            error = "--expires " + text + " is not in the future";
            return false;
        }
        if (*absolute - now > kLongestSeconds) {
            error = "--expires " + text + " is more than ten years ahead";
            return false;
        }
        expiresAt = *absolute;
        return true;
    }
    const char unit = text.empty() ? '\0' : text.back();
    const std::string digits = text.empty() ? std::string() : text.substr(0, text.size() - 1);
    const std::int64_t unitSeconds = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
    const std::optional<std::uint64_t> count = ParseManifestVersion(digits);  // digits, 1 or more
    if (unitSeconds == 0 || !count || *count > static_cast<std::uint64_t>(kLongestSeconds / unitSeconds)) {
        error = "--expires takes a number of days (30d), of hours (12h), up to ten years, or a time "
                "YYYY-MM-DDTHH:MM:SSZ";
        return false;
    }
    expiresAt = now + static_cast<std::int64_t>(*count) * unitSeconds;
    return true;
}

int Keygen(const KeygenOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code error;
    if (!fs::is_directory(options.directory, error)) {
        fs::create_directories(options.directory, error);
        if (error || !fs::is_directory(options.directory, error)) {
            err << kProgram << ": cannot make the folder " << PathToUtf8(options.directory)
                << (error ? ": " + error.message() : std::string()) << "\n";
            return kExitTrouble;
        }
        RestrictFolderToOwner(options.directory);
    }
    const fs::path privateFile = options.directory / kPrivateKeyFileName;
    const fs::path publicFile = options.directory / kPublicKeyFileName;
    const fs::path recordFile = options.directory / kSignedVersionFileName;
    if (fs::exists(privateFile, error) || fs::exists(publicFile, error) || fs::exists(recordFile, error)) {
        err << kProgram << ": " << PathToUtf8(options.directory)
            << " already holds a key; keygen never replaces one (players' launchers trust it)\n";
        return kExitTrouble;
    }
    std::string privatePem;
    std::string publicKey;
    std::string problem;
    if (!GenerateSigningKey(privatePem, publicKey, problem) || !WriteNewPrivateFile(privateFile, privatePem, problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    const std::string encoded = EncodeBase64(publicKey);
    if (!ReplaceFileAtomically(recordFile, FormatSignedVersionRecord(0), problem) ||
        !ReplaceFileAtomically(publicFile, encoded + "\n", problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    out << "QUORVEL_MANIFEST_PUBLIC_KEY=" << encoded << "\n";
    err << kProgram << ": private key in " << PathToUtf8(privateFile)
        << " (keep it off the update server and back it up with " << kSignedVersionFileName
        << "), public key in " << PathToUtf8(publicFile)
        << "; build the launcher with: make dist QUORVEL_MANIFEST_PUBLIC_KEY=" << encoded << "\n";
    return kExitOk;
}

namespace {

// The version to sign, from --version or the key's record, and what a forced one does to players.
// False (with the message in `refusal`) when it is refused.
bool ChooseVersion(const SignOptions& options, RecordRead record, std::uint64_t last,
                   std::optional<std::uint64_t> carried, std::uint64_t& version, std::string& refusal,
                   std::string& warning) {
    const bool recorded = record == RecordRead::Found;
    // What players may have taken already: the record, and the manifest's own version line (a
    // manifest signed elsewhere may be ahead of this copy of the record).
    std::optional<std::uint64_t> published = recorded ? std::optional<std::uint64_t>(last) : carried;
    if (recorded && carried && *carried > last) published = carried;
    const bool fromRecord = recorded && published == last;
    if (options.version.empty()) {
        if (!recorded) {
            refusal = "no version record beside the key (" + std::string(kSignedVersionFileName) +
                      "); give --version N once, above the last version you published";
            return false;
        }
        if (*published == UINT64_MAX) {
            refusal = "no version is above " + std::to_string(*published) + "; this key cannot sign again";
            return false;
        }
        version = *published + 1;
    } else {
        const std::optional<std::uint64_t> given = ParseManifestVersion(options.version);
        if (!given) {
            refusal = "--version takes a positive whole number (raise it with every publish)";
            return false;
        }
        version = *given;
    }
    const std::string n = std::to_string(version);
    if (published && *published > 0 && version <= *published) {
        const std::string m = std::to_string(*published);
        if (!options.forceVersion) {
            refusal = "version " + n + " is not above " + m + ", the last one signed with this key" +
                      (fromRecord ? "" : " (the manifest's own version line)") +
                      (recorded ? "; sign without --version to take the next one" : "");
            return false;
        }
        warning = version < *published
                      ? "players whose launcher took version " + m + " refuse this manifest (\"Manifesto recusado: "
                            "versao " + n + " mais antiga que a versao " + m + " ja aceita neste computador.\") until "
                            "a version above " + m + " is published"
                      : "version " + m + " signed again: players take it as the version they have, and a host can "
                        "hand them the earlier manifest of version " + m + " with its old files";
        return true;
    }
    const std::uint64_t base = published.value_or(0);
    // Crossing 2^53 is refused; past it (a version forced before) the next ones are not.
    const bool huge = version > kHighestPlainVersion && base < kHighestPlainVersion;
    const bool jump = base > 0 && version - base > kLargestPlainStep;
    if (huge || jump) {
        if (!options.forceVersion) {
            refusal = "version " + n +
                      (huge ? " is above 2^53"
                            : " is more than 1,000,000 above " + std::to_string(base) + ", the last one signed with this key") +
                      " (a typo?); every later manifest would have to be above it. --force-version if it is meant";
            return false;
        }
        warning = "players who take version " + n + " refuse every later manifest that is not above " + n;
    }
    return true;
}

}  // namespace

int Sign(const SignOptions& options, std::ostream& out, std::ostream& err) {
    (void)out;
    std::int64_t expiresAt = 0;
    std::string problem;
    if (!ParseExpiryArgument(options.expires, options.now, expiresAt, problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    if (!options.version.empty() && !ParseManifestVersion(options.version)) {
        err << kProgram << ": --version takes a positive whole number (raise it with every publish)\n";
        return kExitTrouble;
    }
    std::string manifest;
    if (!ReadWholeFile(options.manifestFile, manifest)) {
        err << kProgram << ": cannot read " << PathToUtf8(options.manifestFile) << "\n";
        return kExitTrouble;
    }
    std::string privatePem;
    if (!ReadWholeFile(options.keyFile, privatePem)) {
        err << kProgram << ": cannot read " << PathToUtf8(options.keyFile) << "\n";
        return kExitTrouble;
    }
    if (const std::string bom = ByteOrderMarkProblem(manifest); !bom.empty()) {
        err << kProgram << ": refused: " << PathToUtf8(options.manifestFile) << ": " << bom << "\n";
        return kExitFindings;
    }
    const fs::path recordFile = SignedVersionFileFor(options.keyFile);
    std::uint64_t last = 0;
    const RecordRead record = ReadSignedVersion(recordFile, last);
    if (record == RecordRead::Unreadable) {
        err << kProgram << ": " << PathToUtf8(recordFile)
            << " is not a version record this tool reads; restore it from the key's backup\n";
        return kExitTrouble;
    }

    const ManifestParts parts = SplitHeader(manifest);
    std::uint64_t version = 0;
    std::string refusal;
    std::string warning;
    if (!ChooseVersion(options, record, last, parts.version, version, refusal, warning)) {
        err << kProgram << ": refused: " << refusal << "\n";
        return kExitFindings;
    }

    const std::string signedManifest = parts.byteOrderMark + std::string(kManifestVersionPrefix) + " " +
                                       std::to_string(version) + parts.lineEnd + std::string(kManifestExpiresPrefix) +
                                       " " + FormatUtcTimestamp(expiresAt) + parts.lineEnd + parts.body;
    // The exact bytes that will be served, read as the launcher reads them.
    ManifestEntries entries;
    std::wstring parseError;
    if (!ParseAsLauncher(signedManifest, {}, entries, parseError)) {
        err << kProgram << ": refused: the launcher would refuse this manifest: " << WideToUtf8(parseError) << "\n";
        return kExitFindings;
    }
    std::string signature;
    std::string publicKey;
    if (!SignP256(signedManifest, privatePem, signature, publicKey, problem)) {
        err << kProgram << ": " << PathToUtf8(options.keyFile) << ": " << problem << "\n";
        return kExitTrouble;
    }
    // The very check a launcher makes, before anything is written.
    if (VerifyP256(signedManifest, publicKey, signature, problem) != SignatureResult::Valid) {
        err << kProgram << ": the new signature does not verify" << (problem.empty() ? "" : ": " + problem) << "\n";
        return kExitTrouble;
    }
    if (!warning.empty()) err << kProgram << ": warning: --force-version: " << warning << "\n";
    if (expiresAt - options.now < kExpiryWarningSeconds) {
        err << kProgram << ": warning: the signature expires in " << Remaining(expiresAt - options.now) << " ("
            << FormatUtcTimestamp(expiresAt) << "), within the 7 days in which check-site warns; players refuse "
            << "the manifest from then on, so sign again before then (30d suits most sites)\n";
    }
    // The record first: should a later step fail, the next sign still goes above this version.
    const fs::path signatureFile = SignatureFileOf(options.manifestFile);
    if ((version > last || record == RecordRead::Missing) &&
        !ReplaceFileAtomically(recordFile, FormatSignedVersionRecord(std::max(version, last)), problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    if (!ReplaceFileAtomically(options.manifestFile, signedManifest, problem) ||
        !ReplaceFileAtomically(signatureFile, EncodeBase64(signature) + "\n", problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    err << kProgram << ": signed " << PathToUtf8(options.manifestFile) << " as version " << version << ", expires "
        << FormatUtcTimestamp(expiresAt) << " (" << entries.size() << (entries.size() == 1 ? " file" : " files")
        << "), signature in " << PathToUtf8(signatureFile) << "; public key " << EncodeBase64(publicKey) << "\n"
        << kProgram << ": upload the client files first, then the manifest and its signature\n";
    return kExitOk;
}

SignatureFinding ReportSiteSignature(const std::string& manifest, const std::string& signatureUrl,
                                     const std::string* signature, const std::string& downloadError,
                                     const std::string& publicKey, std::int64_t now, std::ostream& out) {
    if (signature == nullptr) {
        out << "SIGNATURE " << signatureUrl << ": cannot be downloaded: " << downloadError << "\n";
        return SignatureFinding::Signature;
    }
    const std::optional<std::string> raw = DecodeBase64(*signature);
    if (!raw || raw->size() != kManifestSignatureBytes) {
        out << "SIGNATURE " << signatureUrl << ": unreadable (not the base64 of a 64-byte signature)\n";
        return SignatureFinding::Signature;
    }
    std::string problem;
    switch (VerifyP256(manifest, publicKey, *raw, problem)) {
        case SignatureResult::Valid:
            break;
        case SignatureResult::Invalid:
            out << "SIGNATURE " << signatureUrl
                << ": does not verify with this public key (the manifest changed after signing, or another key "
                   "signed it)\n";
            return SignatureFinding::Signature;
        case SignatureResult::Unavailable:
            out << "SIGNATURE " << signatureUrl << ": cannot be checked: " << problem << "\n";
            return SignatureFinding::Signature;
    }
    ManifestHeader header;
    if (const ManifestHeaderStatus status = ReadManifestHeader(manifest, header); status != ManifestHeaderStatus::Ok) {
        out << HeaderProblem(status) << "\n";
        return SignatureFinding::Header;
    }
    if (now >= header.expiresAt) {
        out << "EXPIRED: the manifest expired at " << FormatUtcTimestamp(header.expiresAt)
            << "; players refuse it until it is signed again\n";
        return SignatureFinding::Expired;
    }
    out << "SIGNED version " << header.version << ", expires " << FormatUtcTimestamp(header.expiresAt) << " (in "
        << Remaining(header.expiresAt - now) << ")\n";
    if (header.expiresAt - now < kExpiryWarningSeconds) {
        out << "WARNING: the signature expires in " << Remaining(header.expiresAt - now)
            << "; players refuse the manifest from then on: sign it again and upload it before then\n";
    }
    return SignatureFinding::None;
}

int VerifySignature(const VerifySignatureOptions& options, std::ostream& out, std::ostream& err) {
    std::string key;
    std::string problem;
    if (!ReadPublicKeyArgument(options.publicKey, key, problem)) {
        err << kProgram << ": " << problem << "\n";
        return kExitTrouble;
    }
    std::string manifest;
    if (!ReadWholeFile(options.manifestFile, manifest)) {
        err << kProgram << ": cannot read " << PathToUtf8(options.manifestFile) << "\n";
        return kExitTrouble;
    }
    const fs::path signatureFile =
        options.signatureFile.empty() ? SignatureFileOf(options.manifestFile) : options.signatureFile;
    std::string signature;
    if (!ReadWholeFile(signatureFile, signature)) {
        err << kProgram << ": cannot read " << PathToUtf8(signatureFile) << "\n";
        return kExitTrouble;
    }
    std::size_t problems =
        ReportSiteSignature(manifest, PathToUtf8(signatureFile), &signature, {}, key, options.now, out) ==
                SignatureFinding::None
            ? 0
            : 1;
    ManifestEntries entries;
    std::wstring parseError;
    if (const std::string bom = ByteOrderMarkProblem(manifest); !bom.empty()) {
        out << "MANIFEST " << PathToUtf8(options.manifestFile) << ": " << bom << "\n";
        ++problems;
    } else if (!ParseAsLauncher(manifest, {}, entries, parseError)) {
        out << "MANIFEST " << PathToUtf8(options.manifestFile)
            << ": the launcher refuses it: " << WideToUtf8(parseError) << "\n";
        ++problems;
    }
    return problems == 0 ? kExitOk : kExitFindings;
}

}  // namespace quorvel::tool
