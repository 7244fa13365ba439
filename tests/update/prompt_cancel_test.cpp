// A cancel (the player's, or the window closing) ends the run soon whatever it is reading: the
// check hashing a file of several GiB, the chunking of a big old copy, a patch reading its download
// file back for the digest. The files are sparse zeros, so they cost no room on the disk.
#include "update/client_updater.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/chunk_test_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/patch/chunk_index.h"
#include "update/patch/chunk_index_line.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::HttpResponse;

// The goal is half a second; the bound leaves room for a loaded machine, and stays far below the
// many seconds a loop that missed the stop would keep reading these files.
constexpr auto kEndsWithin = 2s;

constexpr std::uint64_t kGiB = 1ull << 30;
// Not the digest of anything: the runs here are cancelled before a whole file is verified.
const std::string kSomeDigest(64, 'a');

std::string ManifestLineOfSize(const std::string& path, std::uint64_t size) {
    return path + "|" + std::to_string(size) + "|" + kSomeDigest + "\n";
}

// Sets the run's cancel a moment after it is armed (from a progress report), so the cancel falls
// inside the work the report announced, and remembers when it did.
class CancelSoonAfter {
public:
    CancelSoonAfter(StopSignal& cancel, std::chrono::milliseconds delay) : cancel_(cancel), delay_(delay) {}
    ~CancelSoonAfter() { Join(); }

    void Arm() {
        if (thread_.joinable()) return;
        thread_ = std::thread([this] {
            // Ends early once the run has ended by itself: the case then fails on its outcome.
            if (!runEnded_.WaitFor(delay_)) setAt_ = Clock::now();
            cancel_.Set();
        });
    }
    // After the run: when the cancel was set, if it was set before the run ended.
    std::optional<Clock::time_point> RunEnded() {
        runEnded_.Set();
        Join();
        return setAt_;
    }

private:
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    StopSignal& cancel_;
    std::chrono::milliseconds delay_;
    StopSignal runEnded_;
    std::optional<Clock::time_point> setAt_;
    std::thread thread_;
};

class PromptCancel : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(client);
        config.baseUrl = server.Url("/update/");
    }

    // A run cancelled `delay` after the first report that starts with `announcing`.
    void RunCancelledAfter(const std::wstring& announcing, std::chrono::milliseconds delay) {
        CancelSoonAfter cancelLater(cancel, delay);
        const auto callback = [&, log = progress.Callback()](const UpdateProgress& report) {
            log(report);
            if (report.message.starts_with(announcing)) cancelLater.Arm();
        };
        outcome = UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, callback, cancel,
                               test::SingleAttemptOptions());
        const Clock::time_point ended = Clock::now();
        const std::optional<Clock::time_point> cancelledAt = cancelLater.RunEnded();
        ASSERT_TRUE(cancelledAt) << "the run ended before the cancel";
        afterCancel = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *cancelledAt);
        std::printf("[ measured ] the run ended %lld ms after the cancel\n",
                    static_cast<long long>(afterCancel.count()));
    }

    // The old copy (when there is one) as it was, and no download file left but the one of
    // `keptSize` bytes an earlier run left, which stays for the next run.
    void ExpectCancelledPromptlyLeavingTheClientAlone(std::optional<std::uint64_t> oldSize,
                                                      std::optional<std::uint64_t> keptSize = std::nullopt) {
        EXPECT_EQ(outcome.failure, UpdateFailure::Cancelled)
            << std::string(outcome.message.begin(), outcome.message.end());
        EXPECT_LT(afterCancel, kEndsWithin);
        std::error_code error;
        if (oldSize) {
            EXPECT_EQ(fs::file_size(Target(), error), *oldSize);
        } else {
            EXPECT_FALSE(fs::exists(Target(), error));
        }
        const std::vector<fs::path> downloads = test::TemporaryFilesBelow(root.path());
        if (keptSize) {
            ASSERT_EQ(downloads.size(), 1u);
            EXPECT_EQ(fs::file_size(Target().native() + L".quorvel.tmp", error), *keptSize);
        } else {
            EXPECT_TRUE(downloads.empty());
        }
        EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd"), 0u);
    }

    fs::path Target() const { return client / L"Data" / L"Big.bmd"; }

    // A new version of zeros with its chunk index on the site.
    void PublishZerosWithIndex(std::uint64_t newSize) {
        const std::string index = FormatChunkIndex(test::IndexOfZeros(newSize, kDefaultChunkParameters, kSomeDigest));
        const ChunkIndexReference reference{"Data/Big.bmd", index.size(), test::Sha256Hex(index)};
        server.Serve("/update/manifest.txt",
                     HttpResponse::Ok(ManifestLineOfSize("Data/Big.bmd", newSize) + FormatChunkIndexLine(reference)));
        server.Serve("/update/Data/Big.bmd.quorvel-chunks", HttpResponse::Ok(index));
    }

    test::TempDir root;
    fs::path client = root / L"Cliente";
    test::HttpTestServer server;
    LauncherConfig config;
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::chrono::milliseconds afterCancel{0};
};

// Hashing 4.5 GiB takes well over ten seconds here; the first count of checked files comes a
// quarter of a second into it.
TEST_F(PromptCancel, DuringTheCheckOfABigFile) {
    const std::uint64_t size = 4 * kGiB + kGiB / 2;
    test::WriteZeroFile(Target(), size);
    server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLineOfSize("Data/Big.bmd", size)));

    RunCancelledAfter(L"Verificando arquivos", 0ms);
    ExpectCancelledPromptlyLeavingTheClientAlone(size);
}

// The file's chunk index lets its segments be hashed side by side; each thread still looks at the
// cancel between reads.
TEST_F(PromptCancel, DuringTheCheckOfABigFileByItsChunks) {
    const std::uint64_t size = 4 * kGiB + kGiB / 2;
    test::WriteZeroFile(Target(), size);
    PublishZerosWithIndex(size);

    RunCancelledAfter(L"Verificando arquivos", 100ms);
    ExpectCancelledPromptlyLeavingTheClientAlone(size);
    EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), 1u);
}

TEST_F(PromptCancel, DuringTheChunkingOfABigOldCopy) {
    test::WriteZeroFile(Target(), 4 * kGiB);
    PublishZerosWithIndex(8 << 20);

    RunCancelledAfter(L"Comparando com a versao local", 200ms);
    ExpectCancelledPromptlyLeavingTheClientAlone(4 * kGiB);
    EXPECT_EQ(server.CountRequests("/update/Data/Big.bmd.quorvel-chunks"), 1u);
}

// An earlier run left the whole new version in the download file: the patch keeps it in place and
// reads it back for the digest, a second or more per GiB on this one thread.
TEST_F(PromptCancel, DuringAPatchReadingItsDownloadFileBack) {
    const std::uint64_t size = kGiB;
    test::WriteZeroFile(Target().native() + L".quorvel.tmp", size);
    PublishZerosWithIndex(size);

    RunCancelledAfter(L"Atualizando: Data/Big.bmd", 100ms);
    ExpectCancelledPromptlyLeavingTheClientAlone(std::nullopt, size);
}

}  // namespace
}  // namespace quorvel
