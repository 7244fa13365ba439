// The private key's PEM forms as the Windows build writes and reads them; the Linux build also
// reads OpenSSL's own output (keygen), the Windows build CNG's (keygen there).
#include "key_pem.h"

#include "signing_commands.h"
#include "signing_platform.h"
#include "util/base64.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

namespace quorvel::tool {
namespace {

TEST(KeyPem, WrittenKeysReadBackAndBrokenOnesAreRefused) {
    P256PrivateKey key{std::string(31, '\x11') + "\x01", std::string(64, '\x22')};
    const std::string pem = EncodeP256PrivateKeyPem(key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    P256PrivateKey read;
    std::string error;
    ASSERT_TRUE(DecodeP256PrivateKeyPem(pem, read, error)) << error;
    EXPECT_EQ(read.privateScalar, key.privateScalar);
    EXPECT_EQ(read.publicPoint, key.publicPoint);

    const std::string body = pem.substr(28, pem.size() - 28 - 26);
    // SEC1 of a P-384 key (secp384r1, 1.3.132.0.34): another curve.
    const std::string p384 = std::string("\x30\x3e\x02\x01\x01\x04\x30", 7) + std::string(48, '\x05') +
                             std::string("\xa0\x07\x06\x05\x2b\x81\x04\x00\x22", 9);
    const std::pair<std::string, const char*> refused[] = {
        {"", "no readable private key"},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n", "encrypted"},
        {"-----BEGIN PRIVATE KEY-----\n" + body.substr(4) + "-----END PRIVATE KEY-----\n", "no readable private key"},
        {"-----BEGIN EC PRIVATE KEY-----\n" + EncodeBase64(p384) + "\n-----END EC PRIVATE KEY-----\n", "not a P-256"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_FALSE(DecodeP256PrivateKeyPem(text, read, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// keygen's key file, whichever library made it, holds the public key keygen printed.
TEST(KeyPem, KeygensOwnKeyFileReadsAsItsPublicKey) {
    test::ScratchFolder folder;
    ASSERT_EQ(test::RunTool({"keygen", PathToUtf8(folder.path())}).status, kExitOk);
    P256PrivateKey read;
    std::string error;
    ASSERT_TRUE(DecodeP256PrivateKeyPem(test::ReadAll(folder.path() / kPrivateKeyFileName), read, error)) << error;
    EXPECT_EQ(EncodeBase64(read.publicPoint) + "\n", test::ReadAll(folder.path() / kPublicKeyFileName));
    std::string signature;
    std::string publicKey;
    ASSERT_TRUE(SignP256("manifest", EncodeP256PrivateKeyPem(read), signature, publicKey, error)) << error;
    EXPECT_EQ(publicKey, read.publicPoint);
    EXPECT_EQ(VerifyP256("manifest", publicKey, signature, error), SignatureResult::Valid) << error;
}

}  // namespace
}  // namespace quorvel::tool
