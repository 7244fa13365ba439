// The tool's signing commands: keygen, sign and verify-signature, and the signature part of
// check-site. Exit statuses as in commands.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace quorvel::tool {

inline constexpr const char* kPrivateKeyFileName = "manifest-signing-key.pem";
inline constexpr const char* kPublicKeyFileName = "manifest-public-key.txt";

// Seconds since 1970 (UTC) by the system clock.
std::int64_t NowUtc();

struct KeygenOptions {
    std::filesystem::path directory;
};

// Writes DIR/manifest-signing-key.pem (owner-only, never replaced), DIR/manifest-public-key.txt
// and the version record (0: nothing signed yet), and prints the public key in the build
// variable's form. DIR is made when it does not exist.
int Keygen(const KeygenOptions& options, std::ostream& out, std::ostream& err);

struct SignOptions {
    std::filesystem::path manifestFile;
    std::filesystem::path keyFile;
    std::string version;  // as given on the command line; empty: one above the key's record
    std::string expires;  // "30d", "12h" or YYYY-MM-DDTHH:MM:SSZ
    bool forceVersion = false;  // sign a refused version anyway, with a warning of what players see
    std::int64_t now = 0;
};

// Puts the version and expiry lines at the top of the manifest (replacing any earlier ones),
// writes it back and writes the signature to MANIFEST.sig, both by rename, and raises the record
// of the last version signed with the key. A refusal changes no file.
int Sign(const SignOptions& options, std::ostream& out, std::ostream& err);

struct VerifySignatureOptions {
    std::filesystem::path manifestFile;
    std::filesystem::path signatureFile;  // empty: MANIFEST.sig
    std::string publicKey;                // as given: base64 text or a file holding it
    std::int64_t now = 0;
};

// 0 when a launcher with that key would accept the manifest (signature, header, expiry).
int VerifySignature(const VerifySignatureOptions& options, std::ostream& out, std::ostream& err);

// --public-key: the 88 base64 characters themselves, or a file that holds them.
bool ReadPublicKeyArgument(const std::string& argument, std::string& key, std::string& error);

// "30d", "12h" (from `now`) or an absolute YYYY-MM-DDTHH:MM:SSZ, which must lie ahead of `now`.
bool ParseExpiryArgument(const std::string& text, std::int64_t now, std::int64_t& expiresAt, std::string& error);

// What the signature check found: nothing wrong, or the one kind of problem it reported.
enum class SignatureFinding { None, Signature, Header, Expired };

// check-site's signature lines for a downloaded manifest: prints a "SIGNED ..." line or the line of
// the problem, and returns what it found. `signature` is nullptr when it could not be downloaded
// (`downloadError` says why).
SignatureFinding ReportSiteSignature(const std::string& manifest, const std::string& signatureUrl,
                                const std::string* signature, const std::string& downloadError,
                                const std::string& publicKey, std::int64_t now, std::ostream& out);

}  // namespace quorvel::tool
