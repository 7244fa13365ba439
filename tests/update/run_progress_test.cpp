// The download phase's reports: which file the status line names while several are in flight, and
// when it names none.
#include "update/run_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace quorvel {
namespace {

TEST(DownloadReports, NameTheFileInFlightWithMostStillToComeAndNeverOneThatEnded) {
    const ManifestEntries entries = {{L"Main.exe", 1000, {}}, {L"Data/Main.pak", 50000, {}},
                                     {L"Data/Small.bmd", 2000, {}}};
    std::vector<PlannedDownload> planned;
    for (const ManifestEntry& entry : entries) planned.push_back(PlannedDownload{&entry, entry.size, -1});
    std::vector<UpdateProgress> reports;
    const UpdateProgressCallback callback = [&reports](const UpdateProgress& report) { reports.push_back(report); };
    DownloadReports downloads(callback, planned);

    // Each start is told as it happens.
    downloads.Started(0);
    EXPECT_EQ(reports.back().message, L"Atualizando: Main.exe");
    EXPECT_EQ(reports.back().path, L"Main.exe");
    downloads.Started(1);
    downloads.Started(2);
    EXPECT_EQ(reports.back().message, L"Atualizando: Data/Small.bmd");

    // Between starts, the file with most bytes still to come.
    downloads.Counter(2) = 100;
    downloads.Counter(1) = 1000;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, L"Atualizando: Data/Main.pak");

    // Main.exe ends long before Main.pak: it is never named again.
    downloads.Counter(0) = 1000;
    downloads.Ended(0);
    downloads.Counter(2) = 2000;
    downloads.Ended(2);
    downloads.Counter(1) = 40000;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, L"Atualizando: Data/Main.pak");
    EXPECT_EQ(reports.back().path, L"Data/Main.pak");
    for (std::size_t i = 4; i < reports.size(); ++i) EXPECT_NE(reports[i].message, L"Atualizando: Main.exe");
}

// The bytes an earlier run kept are no part of what this run fetches: the bar and the speed count
// from where the resumed download starts, and the whole file once it starts over.
TEST(DownloadReports, CountAResumedDownloadFromItsKeptBytes) {
    const ManifestEntry entry{L"Data/Main.pak", 1000, {}};
    const std::vector<PlannedDownload> planned{PlannedDownload{&entry, 400, -1, 600}};
    std::vector<UpdateProgress> reports;
    const UpdateProgressCallback callback = [&reports](const UpdateProgress& report) { reports.push_back(report); };
    DownloadReports downloads(callback, planned);
    EXPECT_EQ(downloads.Counter(0).load(), 600u) << "the transfer holds the kept bytes from the start";

    downloads.Started(0);
    EXPECT_EQ(reports.back().percent, 0);
    EXPECT_EQ(reports.back().message, L"Atualizando: Data/Main.pak");
    downloads.Counter(0) = 800;
    downloads.Tick();
    EXPECT_EQ(reports.back().percent, 50);

    // Started over from the first byte: the whole file is to come, and the bar holds.
    downloads.Counter(0) = 100;
    downloads.Tick();
    EXPECT_EQ(reports.back().percent, 50);
    downloads.Counter(0) = 900;
    downloads.Tick();
    EXPECT_EQ(reports.back().percent, 90);
}

// While the downloads wait for the server and no byte comes, the line says so instead of naming a
// file; local work (a patch's copies, reading back a kept download) is no wait for the server, and
// a countdown between attempts says more.
TEST(DownloadReports, SayTheyWaitForTheServerOnceNoByteHasComeForAWhile) {
    using namespace std::chrono_literals;
    const ManifestEntry entry{L"Data/Main.pak", 50000, {}};
    const std::vector<PlannedDownload> planned{PlannedDownload{&entry, entry.size, -1}};
    std::vector<UpdateProgress> reports;
    const UpdateProgressCallback callback = [&reports](const UpdateProgress& report) { reports.push_back(report); };
    constexpr auto kQuiet = 100ms;
    DownloadReports downloads(callback, planned, kQuiet);
    const auto waitedOut = [&] {
        const auto since = std::chrono::steady_clock::now();
        return test::WaitFor([&] { return std::chrono::steady_clock::now() - since > kQuiet; }, 5s, 10ms);
    };
    const std::wstring named = L"Atualizando: Data/Main.pak";
    const std::wstring waiting = L"Aguardando o servidor...";

    downloads.Started(0);
    ASSERT_TRUE(waitedOut());
    downloads.Tick();
    EXPECT_EQ(reports.back().message, named) << "no request out: local work";

    downloads.AttemptsOut(0) = 1;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, named) << "the wait for the server has only begun";
    ASSERT_TRUE(waitedOut());
    downloads.Tick();
    EXPECT_EQ(reports.back().message, waiting);
    EXPECT_EQ(reports.back().path, L"") << "the line names no file";

    downloads.Counter(0) = 1000;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, named) << "a byte came";

    ASSERT_TRUE(waitedOut());
    downloads.Retrying(0, RetryNotice{TransferFailure{TransferStep::Status, 0, 503}, 2000ms, true});
    downloads.AttemptsOut(0) = 0;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, L"Servidor indisponivel. Tentando de novo em 2 s...");

    downloads.Retrying(0, RetryNotice{TransferFailure{TransferStep::Status, 0, 503}, 0ms, false});
    downloads.AttemptsOut(0) = 1;
    downloads.Tick();
    EXPECT_EQ(reports.back().message, named) << "the next attempt has only gone out";
    ASSERT_TRUE(waitedOut());
    downloads.Tick();
    EXPECT_EQ(reports.back().message, waiting);
}

}  // namespace
}  // namespace quorvel
