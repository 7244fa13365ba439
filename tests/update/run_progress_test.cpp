// The download phase's reports: which file the status line names while several are in flight.
#include "update/run_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(DownloadReports, NameTheFileInFlightWithMostStillToComeAndNeverOneThatEnded) {
    const std::vector<ManifestEntry> entries = {{L"Main.exe", 1000, ""}, {L"Data/Main.pak", 50000, ""},
                                                {L"Data/Small.bmd", 2000, ""}};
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

}  // namespace
}  // namespace quorvel
