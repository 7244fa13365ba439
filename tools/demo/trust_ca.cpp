// quorvel-trust-ca FILE: adds a certificate authority (PEM or DER) to the "Root" store of the
// Windows it runs on. The demo and the tests use it to make a Wine prefix trust their own local CA,
// as a player's Windows trusts a public one; it is never shipped to players.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool DecodePem(const std::string& text, std::vector<BYTE>& der) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return false;
    }
    der.resize(size);
    return CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: quorvel-trust-ca CERTIFICATE.pem|.der\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fputs("quorvel-trust-ca: cannot read the certificate file\n", stderr);
        return 1;
    }
    std::vector<BYTE> der;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        if (!DecodePem(bytes, der)) {
            std::fputs("quorvel-trust-ca: not a PEM certificate\n", stderr);
            return 1;
        }
    } else {
        der.assign(bytes.begin(), bytes.end());
    }
    if (der.empty() || !CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), static_cast<DWORD>(der.size()))) {
        std::fprintf(stderr, "quorvel-trust-ca: the certificate was not added (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
