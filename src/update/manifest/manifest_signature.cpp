#include "update/manifest/manifest_signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "update/manifest/manifest_header.h"
#include "util/handles.h"

namespace quorvel {

namespace {

constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);  // STATUS_INVALID_PARAMETER

bool Failed(NTSTATUS status) { return status < 0; }

NTSTATUS Sha256(std::string_view bytes, UCHAR (&digest)[32]) {
    UniqueAlgorithm provider;
    NTSTATUS status = BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (Failed(status)) return status;
    UniqueHash hash;
    status = BCryptCreateHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
    if (Failed(status)) return status;
    // BCryptHashData takes a ULONG length: feed large inputs in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t length = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        status = BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                                static_cast<ULONG>(length), 0);
        if (Failed(status)) return status;
    }
    return BCryptFinishHash(hash.get(), digest, sizeof digest, 0);
}

}  // namespace

SignatureCheck VerifyManifestSignature(std::string_view manifest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status) {
    status = 0;
    if (publicKey.size() != kManifestKeyBytes) {
        status = kInvalidParameter;
        return SignatureCheck::Unavailable;
    }
    if (signature.size() != kManifestSignatureBytes) return SignatureCheck::Invalid;

    UniqueAlgorithm provider;
    NTSTATUS result = BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (Failed(result)) {
        status = result;
        return SignatureCheck::Unavailable;
    }
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + kManifestKeyBytes);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, publicKey.data(), kManifestKeyBytes);
    UniqueCryptKey key;
    result = BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), blob.data(),
                                 static_cast<ULONG>(blob.size()), 0);
    if (Failed(result)) {
        status = result;
        return SignatureCheck::Unavailable;
    }

    UCHAR digest[32];
    result = Sha256(manifest, digest);
    if (Failed(result)) {
        status = result;
        return SignatureCheck::Unavailable;
    }
    UCHAR raw[kManifestSignatureBytes];
    std::memcpy(raw, signature.data(), sizeof raw);
    // With key and digest in hand, any refusal is the signature's fault (out-of-range r or s gives
    // STATUS_INVALID_PARAMETER rather than STATUS_INVALID_SIGNATURE).
    result = BCryptVerifySignature(key.get(), nullptr, digest, sizeof digest, raw, sizeof raw, 0);
    if (result != 0) {
        status = result;
        return SignatureCheck::Invalid;
    }
    return SignatureCheck::Valid;
}

}  // namespace quorvel
