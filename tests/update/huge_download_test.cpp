// A download of a file above 4 GiB, from nginx over HTTPS: offsets, ranges and sizes past 32 bits
// all the way from the kept download's record to the placed file. The file is sparse on both sides
// (zeros with a short patterned tail), so only its tail crosses the wire; the launcher still reads
// all of it back for the whole file's digest.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"
#include "support/unix_path.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "update/kept_download.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr std::uint64_t kSize = (4ull << 30) + (512ull << 20);  // 4.5 GiB
constexpr std::uint64_t kTailBytes = 3u << 20;

// Writes `bytes` into an existing file at `offset`, leaving the rest as it is.
void WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle) << GetLastError();
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    ASSERT_TRUE(SetFilePointerEx(handle.get(), at, nullptr, FILE_BEGIN)) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

// The last `count` bytes of a file, read at their 64-bit offset.
std::string ReadTail(const fs::path& file, std::uint64_t size, std::uint64_t count) {
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return {};
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - count);
    if (!SetFilePointerEx(handle.get(), at, nullptr, FILE_BEGIN)) return {};
    std::string bytes(static_cast<std::size_t>(count), '\0');
    DWORD read = 0;
    if (!ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(count), &read, nullptr)) return {};
    bytes.resize(read);
    return bytes;
}

TEST(HugeDownload, AKeptDownloadAbove4GiBEndsWithARangePastThirtyTwoBitsAndTheWholeFileChecked) {
    test::TempDir root;
    const fs::path site = root / L"site";
    const fs::path served = site / L"update" / L"Data" / L"Huge.pak";
    const std::string tail = PatternBytes(kTailBytes);
    const fs::path client = root / L"client";
    const fs::path target = client / L"Data" / L"Huge.pak";
    const fs::path download = target.native() + L".quorvel.tmp";
    const std::uint64_t held = kSize - kTailBytes;
    fs::create_directories(served.parent_path());
    fs::create_directories(download.parent_path());
    // Sparse files made on the Unix side, and the digest of 4.5 GiB
    // there, where it takes seconds rather than the launcher's own.
    ASSERT_EQ(test::RunUnixCommands(root.path(),
                                    "truncate -s " + std::to_string(kSize) + " '" + test::UnixPath(served) +
                                        "'\ntruncate -s " + std::to_string(held) + " '" +
                                        test::UnixPath(download) + "'\n",
                                    std::chrono::seconds(60)),
              0);
    WriteAt(served, kSize - kTailBytes, tail);
    ASSERT_EQ(test::RunUnixCommands(root.path(),
                                    "openssl dgst -sha256 -r '" + test::UnixPath(served) + "' | cut -c1-64 > '" +
                                        test::UnixPath(root / L"digest.txt") + "'\n",
                                    std::chrono::seconds(120)),
              0);
    std::string digest = ReadFileBytes(root / L"digest.txt");
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    ASSERT_EQ(digest.size(), 64u);
    WriteFileBytes(site / L"update" / L"manifest.txt", "Data/Huge.pak|" + std::to_string(kSize) + "|" + digest + "\n");

    // A run that ended with all but the tail fetched: the zeros it holds are the file's.
    WriteFileBytes(download.native() + L".quorvel.tmp",
                   FormatKeptDownloadRecord({kSize, digest, held, L"", false, {}}));

    test::TlsSite nginx(site);
    ASSERT_TRUE(nginx.ok());
    LauncherConfig config;
    config.baseUrl = nginx.Url(L"/update/");
    test::ProgressLog progress;
    const StopSignal cancel;
    std::wstring error;
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error, test::SingleAttemptOptions()))
        << testing::PrintToString(error);

    std::error_code sizeError;
    EXPECT_EQ(fs::file_size(target, sizeError), kSize);
    EXPECT_TRUE(ReadTail(target, kSize, kTailBytes) == tail) << "the tail came from the range past 4 GiB";
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path() / L"client").empty());
    std::size_t fileRequests = 0;
    for (const test::TlsRequestRecord& request : nginx.Requests()) {
        if (request.target != "/update/Data/Huge.pak") continue;
        ++fileRequests;
        EXPECT_EQ(request.status, 206) << "only the missing range is asked for";
    }
    EXPECT_EQ(fileRequests, 1u);
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

}  // namespace
}  // namespace quorvel
