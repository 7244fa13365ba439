// Checking a manifest's P-256 ECDSA signature with the Windows CNG service: SHA-256 of the exact
// bytes, the raw r || s signature, the raw X || Y public key (as manifest_header.h sizes them).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "util/sha256_digest.h"

namespace quorvel {

enum class SignatureCheck {
    Valid,
    Invalid,      // the signature does not belong to these bytes and this key
    Unavailable,  // the key cannot be used or the service failed; `status` holds its NTSTATUS
};

SignatureCheck VerifyManifestSignature(std::string_view manifest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status);

// The same for bytes hashed as they came (ManifestDigest).
SignatureCheck VerifyManifestSignature(const Sha256Digest& digest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status);

// The SHA-256 a signature covers, of a manifest taken a piece at a time as it arrives, so that the
// bytes need not be kept for the check.
class ManifestDigest {
public:
    ManifestDigest();
    ~ManifestDigest();
    ManifestDigest(const ManifestDigest&) = delete;
    ManifestDigest& operator=(const ManifestDigest&) = delete;

    void Update(std::string_view bytes);
    // The digest of every byte given, and 0; or the NTSTATUS of the first call that failed.
    std::int32_t Finish(Sha256Digest& digest);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
