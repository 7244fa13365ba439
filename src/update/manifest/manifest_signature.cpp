/*
 * Hashes manifest bytes and checks the digest against a signature in two separable steps. The
 * overload taking the text runs ManifestDigest over it and hands the digest to the other overload,
 * which callers that hashed the bytes as they came can use directly. Errors travel as NTSTATUS:
 * the digest holds its first one and skips later work until Finish reports it.
 */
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

// Warnings and errors have the top bit set and so are negative; success and informational codes
// pass.
bool Failed(NTSTATUS status) { return status < 0; }

}  // namespace

// Members are destroyed in reverse order, so the hash goes before the provider it was created
// from.
struct ManifestDigest::State {
    UniqueAlgorithm provider;
    UniqueHash hash;
    NTSTATUS status = 0;
};

ManifestDigest::ManifestDigest() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.status = BCryptOpenAlgorithmProvider(s.provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!Failed(s.status)) s.status = BCryptCreateHash(s.provider.get(), s.hash.put(), nullptr, 0, nullptr, 0, 0);
}

ManifestDigest::~ManifestDigest() = default;

void ManifestDigest::Update(std::string_view bytes) {
    State& s = *state_;
    // BCryptHashData takes a ULONG length: large inputs go in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    // The first failure ends the loop and makes later calls do nothing. 2.5 GiB goes in as 1, 1
    // and 0.5 GiB.
    for (std::size_t at = 0; at < bytes.size() && !Failed(s.status); at += kPiece) {
        const std::size_t length = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        s.status = BCryptHashData(s.hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                                  static_cast<ULONG>(length), 0);
    }
}

std::int32_t ManifestDigest::Finish(Sha256Digest& digest) {
    State& s = *state_;
    if (!Failed(s.status)) {
        // The hash is not created as reusable, so this call spends it: Finish comes once, after
        // the last Update.
        s.status = BCryptFinishHash(s.hash.get(), digest.bytes.data(), static_cast<ULONG>(digest.bytes.size()), 0);
    }
    return s.status;
}

SignatureCheck VerifyManifestSignature(std::string_view manifest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status) {
    ManifestDigest hash;
    hash.Update(manifest);
    Sha256Digest digest;
    status = hash.Finish(digest);
    if (Failed(status)) return SignatureCheck::Unavailable;
    return VerifyManifestSignature(digest, publicKey, signature, status);
}

SignatureCheck VerifyManifestSignature(const Sha256Digest& digest, std::string_view publicKey,
                                       std::string_view signature, std::int32_t& status) {
    status = 0;
    // Both size checks guard the fixed-length copies below. A wrong key size is a setup fault; a
    // wrong signature size makes the signature Invalid with `status` left at 0.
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
    // 32 is the length of one coordinate; X and Y follow the 8-byte header, 72 bytes in all.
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

    UCHAR hashed[32];
    std::memcpy(hashed, digest.bytes.data(), sizeof hashed);
    UCHAR raw[kManifestSignatureBytes];
    std::memcpy(raw, signature.data(), sizeof raw);
    // With key and digest in hand, any refusal is the signature's fault (out-of-range r or s gives
    // STATUS_INVALID_PARAMETER rather than STATUS_INVALID_SIGNATURE).
    result = BCryptVerifySignature(key.get(), nullptr, hashed, sizeof hashed, raw, sizeof raw, 0);
    // Stricter than Failed: only STATUS_SUCCESS counts as a match.
    if (result != 0) {
        status = result;
        return SignatureCheck::Invalid;
    }
    return SignatureCheck::Valid;
}

}  // namespace quorvel
