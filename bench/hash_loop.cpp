// The platform's own limit for the check phase: every listed file hashed with CNG SHA-256 through
// plain ReadFile calls in 1 MiB chunks (the update run's chunk), nothing else.
// Usage: bench_hash_loop CLIENT_DIR MANIFEST [--like-update] [--threads N] [--chunk KIB]
// --like-update adds the per-file steps the update run takes besides hashing (a size query before
// the file is opened, a provider opened for each file), to tell their cost from the rest.
// --threads N hashes whole files on N threads that take the next listed file from one shared
// counter, each with its own provider and buffer: the anchor for the parallel check phase.
// --chunk sets the size of each ReadFile (KiB), to weigh smaller reads against the default.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace quorvel::bench;

struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t mismatched = 0;
};

// Hashes files[next++] until the list is done; each thread keeps its own provider and buffer.
void HashShare(const std::wstring& clientDir, const std::vector<ListedFile>& files, std::atomic<std::size_t>& next,
               bool likeUpdate, std::size_t chunk, Totals& totals) {
    auto shared = std::make_unique<CngSha256>();
    std::vector<unsigned char> buffer(chunk);
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
        const ListedFile& listed = files[i];
        const std::wstring path = clientDir + L"\\" + listed.path;
        std::unique_ptr<CngSha256> own;
        if (likeUpdate) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
                ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != listed.size) {
                ++totals.mismatched;
                continue;
            }
            own = std::make_unique<CngSha256>();
        }
        std::string digest;
        if (!HashFileWithCng(own ? *own : *shared, path, buffer, digest, totals.bytes) || digest != listed.sha256) {
            ++totals.mismatched;
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const char* usage = "usage: bench_hash_loop CLIENT_DIR MANIFEST [--like-update] [--threads N] [--chunk KIB]";
    if (argc < 3) Fail(usage);
    bool likeUpdate = false;
    unsigned threads = 0;  // 0: the one-thread loop on the main thread
    std::size_t chunk = 1 << 20;
    for (int i = 3; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--like-update") {
            likeUpdate = true;
        } else if (option == L"--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::wcstoul(argv[++i], nullptr, 10));
            if (threads < 1 || threads > 64) Fail("--threads takes 1 to 64");
        } else if (option == L"--chunk" && i + 1 < argc) {
            chunk = static_cast<std::size_t>(std::wcstoul(argv[++i], nullptr, 10)) * 1024;
            if (chunk < 4096 || chunk > (64u << 20)) Fail("--chunk takes 4 to 65536 KiB");
        } else {
            Fail(usage);
        }
    }
    const std::wstring clientDir = argv[1];
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);

    const double start = NowSeconds();
    std::atomic<std::size_t> next{0};
    std::vector<Totals> totals(threads == 0 ? 1 : threads);
    if (threads == 0) {
        HashShare(clientDir, files, next, likeUpdate, chunk, totals[0]);
    } else {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back(
                [&, t] { HashShare(clientDir, files, next, likeUpdate, chunk, totals[t]); });
        }
        for (std::thread& worker : workers) worker.join();
    }
    const double seconds = NowSeconds() - start;

    Totals all;
    for (const Totals& part : totals) {
        all.bytes += part.bytes;
        all.mismatched += part.mismatched;
    }
    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("threads", static_cast<std::uint64_t>(threads == 0 ? 1 : threads));
    Report("bytes", all.bytes);
    Report("mismatched", all.mismatched);
    Report("seconds", seconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return all.mismatched == 0 ? 0 : 1;
}
