// The order of a run's downloads with several in flight: big files first, whatever the manifest's
// order, and a status line that keeps naming a file that still arrives.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "update/download_phase.h"
#include "update/run_progress.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ManifestLine;

TEST(DownloadOrder, BigFilesStartFirstAndSmallOnesKeepTheManifestsOrder) {
    test::TempDir root;
    const test::ScopedLauncherProfile profile(root / L"perfil");
    const fs::path client = root / L"Cliente";
    fs::create_directories(client);
    test::HttpTestServer server;
    server.ServeConcurrently();
    const std::string big(kBigDownloadBytes + 10, 'g');
    const std::string bigger(kBigDownloadBytes + 20, 'h');
    const std::vector<std::pair<std::string, std::string>> files{
        {"a.bmd", "a"}, {"Data/Grande.pak", big}, {"b.bmd", "b"}, {"Data/Maior.pak", bigger}, {"c.bmd", "c"}};
    std::string manifest;
    for (const auto& [path, content] : files) {
        manifest += ManifestLine(path, content);
        server.Serve("/update/" + path, HttpResponse::Ok(content));
    }
    server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
    for (const int parallel : {1, 2}) {
        fs::remove_all(client);
        UpdateRequest request;
        request.baseUrl = server.Url("/update/");
        request.manifest = L"manifest.txt";
        request.parallelDownloads = parallel;
        const StopSignal cancel;
        test::ProgressLog progress;
        const UpdateOutcome outcome =
            UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, test::SingleAttemptOptions());
        ASSERT_TRUE(outcome.ok()) << testing::PrintToString(outcome.message);
        // Each file as the status line first names it: the line names a file the moment it starts.
        std::vector<std::wstring> started;
        for (const UpdateProgress& report : progress.reports) {
            if (report.message.starts_with(L"Atualizando: ") &&
                std::find(started.begin(), started.end(), report.message) == started.end()) {
                started.push_back(report.message);
            }
        }
        const std::vector<std::wstring> expected =
            parallel == 1 ? std::vector<std::wstring>{L"Atualizando: a.bmd", L"Atualizando: Data/Grande.pak",
                                                      L"Atualizando: b.bmd", L"Atualizando: Data/Maior.pak",
                                                      L"Atualizando: c.bmd"}
                          : std::vector<std::wstring>{L"Atualizando: Data/Maior.pak", L"Atualizando: Data/Grande.pak",
                                                      L"Atualizando: a.bmd", L"Atualizando: b.bmd",
                                                      L"Atualizando: c.bmd"};
        EXPECT_EQ(started, expected) << parallel << " in flight";
    }
}

TEST(DownloadOrder, TheStatusLineNamesAFileStillArrivingWhenTheOneItNamedEnds) {
    const ManifestEntry big{L"Data/Grande.pak", 100, *Sha256Digest::FromHex(std::string(64, 'a'))};
    const ManifestEntry small{L"a.bmd", 1, *Sha256Digest::FromHex(std::string(64, 'b'))};
    const std::vector<PlannedDownload> planned{{&big, 100, -1}, {&small, 1, -1}};
    std::vector<std::wstring> messages;
    const UpdateProgressCallback progress = [&](const UpdateProgress& report) { messages.push_back(report.message); };
    DownloadReports reports(progress, planned);
    reports.Started(0);
    reports.Started(1);
    EXPECT_EQ(messages.back(), L"Atualizando: a.bmd");
    reports.Counter(1) = 1;
    reports.Ended(1);
    reports.Counter(0) = 50;
    reports.Tick();
    EXPECT_EQ(messages.back(), L"Atualizando: Data/Grande.pak");
}

}  // namespace
}  // namespace quorvel
