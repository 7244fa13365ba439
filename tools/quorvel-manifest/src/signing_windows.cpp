#include "signing_platform.h"

#include "update/manifest_signature.h"

#include <cstdio>

namespace quorvel::tool {

SignatureResult VerifyP256(std::string_view message, std::string_view publicKey, std::string_view signature,
                           std::string& error) {
    std::int32_t status = 0;
    switch (VerifyManifestSignature(message, publicKey, signature, status)) {
        case SignatureCheck::Valid:
            return SignatureResult::Valid;
        case SignatureCheck::Invalid:
            return SignatureResult::Invalid;
        case SignatureCheck::Unavailable:
            break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "CNG cannot use the key (NTSTATUS 0x%08lX)", static_cast<unsigned long>(status));
    error = text;
    return SignatureResult::Unavailable;
}

bool SigningSupported() { return false; }

bool GenerateSigningKey(std::string&, std::string&, std::string& error) {
    error = "keygen is only in the Linux build of the tool";
    return false;
}

bool SignP256(std::string_view, std::string_view, std::string&, std::string&, std::string& error) {
    error = "sign is only in the Linux build of the tool";
    return false;
}

bool WriteNewPrivateFile(const std::filesystem::path&, const std::string&, std::string& error) {
    error = "keygen is only in the Linux build of the tool";
    return false;
}

}  // namespace quorvel::tool
