// The platform's own limit for the check phase: every listed file hashed with CNG SHA-256 through
// plain ReadFile calls in 1 MiB chunks (the update run's chunk), nothing else.
// Usage: bench_hash_loop CLIENT_DIR MANIFEST
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel::bench;
    if (argc != 3) Fail("usage: bench_hash_loop CLIENT_DIR MANIFEST");
    const std::wstring clientDir = argv[1];
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);

    const double start = NowSeconds();
    CngSha256 sha;
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t bytes = 0;
    std::uint64_t mismatched = 0;
    for (const ListedFile& listed : files) {
        std::string digest;
        if (!HashFileWithCng(sha, clientDir + L"\\" + listed.path, buffer, digest, bytes) ||
            digest != listed.sha256) {
            ++mismatched;
        }
    }
    const double seconds = NowSeconds() - start;

    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("bytes", bytes);
    Report("mismatched", mismatched);
    Report("seconds", seconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return mismatched == 0 ? 0 : 1;
}
