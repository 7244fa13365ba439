// The platform's own limit for the check phase: every listed file hashed with CNG SHA-256 through
// plain ReadFile calls in 1 MiB chunks (the update run's chunk), nothing else.
// Usage: bench_hash_loop CLIENT_DIR MANIFEST [--like-update]
// --like-update adds the per-file steps the update run takes besides hashing (a size query before
// the file is opened, a provider opened for each file), to tell their cost from the rest.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel::bench;
    if (argc < 3 || argc > 4 || (argc == 4 && std::wstring(argv[3]) != L"--like-update")) {
        Fail("usage: bench_hash_loop CLIENT_DIR MANIFEST [--like-update]");
    }
    const bool likeUpdate = argc == 4;
    const std::wstring clientDir = argv[1];
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);

    const double start = NowSeconds();
    auto shared = std::make_unique<CngSha256>();
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t bytes = 0;
    std::uint64_t mismatched = 0;
    for (const ListedFile& listed : files) {
        const std::wstring path = clientDir + L"\\" + listed.path;
        std::unique_ptr<CngSha256> own;
        if (likeUpdate) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
                ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != listed.size) {
                ++mismatched;
                continue;
            }
            own = std::make_unique<CngSha256>();
        }
        std::string digest;
        if (!HashFileWithCng(own ? *own : *shared, path, buffer, digest, bytes) || digest != listed.sha256) {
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
