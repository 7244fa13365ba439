// What a successful run removes of the downloads earlier runs left behind, and what it leaves.
#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ManifestLine;
using test::WriteFileBytes;

class LeftoverDownloads : public testing::Test {
protected:
    void SetUp() override {
        request.baseUrl = server.Url("/update/");
        request.manifest = L"manifest.txt";
        WriteFileBytes(client / L"Main.exe", "game");
        WriteFileBytes(client / L"Data" / L"A.bmd", "a");
        server.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Main.exe", "game") +
                                                                ManifestLine("Data/A.bmd", "a") +
                                                                ManifestLine("Data/New.bmd", "new")));
        for (const wchar_t* stale : kStale) WriteFileBytes(client / stale, "partial");
        for (const wchar_t* kept : kKept) WriteFileBytes(client / kept, "player's");
        fs::create_directories(client / L"Data" / L"Pasta.quorvel.tmp");
    }

    bool Run() {
        const StopSignal cancel;
        outcome = UpdateClient(client, request, UpdateSources{}, {}, cancel, test::SingleAttemptOptions());
        return outcome.ok();
    }

    static constexpr const wchar_t* kStale[] = {
        L"Data\\A.bmd.quorvel.tmp",     // its file is current
        L"Data\\Gone.bmd.quorvel.tmp",  // its file is no longer listed
        L"Main.exe.QUORVEL.TMP",        // the suffix in another letter case
        L"Old.pak.quorvel.tmp",         // in the client folder itself
    };
    static constexpr const wchar_t* kKept[] = {
        L"Data\\notes.quorvel.tmp.txt",  // not our name
        L"Data\\A.bmd.tmp",
        L"Outros\\x.quorvel.tmp",  // a folder without listed files is not looked into
    };

    test::TempDir root;
    test::ScopedLauncherProfile profile{root / L"perfil"};
    fs::path client = root / L"Cliente";
    test::HttpTestServer server;
    UpdateRequest request;
    UpdateOutcome outcome;
};

TEST_F(LeftoverDownloads, ASuccessfulRunRemovesTheStaleDownloadsBesideListedFiles) {
    server.Serve("/update/Data/New.bmd", HttpResponse::Ok("new"));
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    for (const wchar_t* stale : kStale) EXPECT_FALSE(fs::exists(client / stale)) << testing::PrintToString(stale);
    for (const wchar_t* kept : kKept) EXPECT_EQ(test::ReadFileBytes(client / kept), "player's") << testing::PrintToString(kept);
    EXPECT_TRUE(fs::is_directory(client / L"Data" / L"Pasta.quorvel.tmp"));

    // An up-to-date start removes them too.
    WriteFileBytes(client / L"Data" / L"A.bmd.quorvel.tmp", "partial");
    ASSERT_TRUE(Run());
    EXPECT_FALSE(fs::exists(client / L"Data" / L"A.bmd.quorvel.tmp"));
}

TEST_F(LeftoverDownloads, AFailedRunLeavesThemForTheNextRun) {
    server.Serve("/update/Data/New.bmd", HttpResponse::Status(404));
    ASSERT_FALSE(Run());
    for (const wchar_t* stale : kStale) EXPECT_TRUE(fs::exists(client / stale)) << testing::PrintToString(stale);
}

}  // namespace
}  // namespace quorvel
