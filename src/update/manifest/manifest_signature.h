// Checking a manifest's P-256 ECDSA signature with the Windows CNG service: SHA-256 of the exact
// bytes, the raw r || s signature, the raw X || Y public key (as manifest_header.h sizes them).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

enum class SignatureCheck {
    Valid,
    Invalid,      // the signature does not belong to these bytes and this key
    Unavailable,  // the key cannot be used or the service failed; `status` holds its NTSTATUS
};

SignatureCheck VerifyManifestSignature(std::string_view manifest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status);

}  // namespace quorvel
