// A P-256 private key in the PEM forms OpenSSL writes and reads, without OpenSSL: the Windows
// build makes and reads its keys through CNG, which knows only raw key blobs. Writes unencrypted
// PKCS#8 ("PRIVATE KEY", as `keygen` on Linux); reads that and SEC1 ("EC PRIVATE KEY"), as long as
// the key names the P-256 curve (or no curve) and carries its public point.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tool {

struct P256PrivateKey {
    std::string privateScalar;  // d, 32 bytes big-endian
    std::string publicPoint;    // X || Y, 64 bytes
};

std::string EncodeP256PrivateKeyPem(const P256PrivateKey& key);

// False with a readable reason when `pem` holds no such key.
bool DecodeP256PrivateKeyPem(std::string_view pem, P256PrivateKey& key, std::string& error);

}  // namespace quorvel::tool
