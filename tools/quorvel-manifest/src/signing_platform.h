// The tool's P-256 ECDSA edge. Keys and signatures travel in the launcher's raw forms: the public
// key as the 64 bytes X || Y, a signature as the 64 bytes r || s, always over SHA-256 of the exact
// bytes, and the private key as unencrypted PKCS#8 PEM. Linux does it through OpenSSL's libcrypto,
// Windows through CNG (the launcher's own check verifies), so a key made on either side signs on
// the other.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::tool {

enum class SignatureResult { Valid, Invalid, Unavailable };

// Unavailable: the key is not a P-256 point, or the library failed (`error` says which).
SignatureResult VerifyP256(std::string_view message, std::string_view publicKey, std::string_view signature,
                           std::string& error);

// A new key pair: the private key as unencrypted PKCS#8 PEM, the public key as X || Y.
bool GenerateSigningKey(std::string& privatePem, std::string& publicKey, std::string& error);

// Signs with a P-256 private key in PEM (PKCS#8 or SEC1); also gives that key's public half.
bool SignP256(std::string_view message, std::string_view privatePem, std::string& signature, std::string& publicKey,
              std::string& error);

// Creates `file` readable by its owner only and writes `bytes`; never replaces an existing file.
bool WriteNewPrivateFile(const std::filesystem::path& file, const std::string& bytes, std::string& error);

// A folder keygen made: only its owner may enter it. Best effort; the key file is owner-only anyway.
void RestrictFolderToOwner(const std::filesystem::path& folder);

}  // namespace quorvel::tool
