// Puts the bench's own CA into the "Root" store of the bench Wine prefix, so WinHTTP accepts the
// nginx certificate for localhost. Usage: bench_trust_ca CA.der
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel::bench;
    if (argc != 2) Fail("usage: bench_trust_ca CA.der");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (der.empty()) Fail("cannot read " + Narrow(argv[1]));
    if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), static_cast<DWORD>(der.size()))) {
        Fail("CertAddEncodedCertificateToSystemStoreW failed: error " + std::to_string(GetLastError()));
    }
    Report("trusted", std::string("Root"));
    return 0;
}
