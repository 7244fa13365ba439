// The fallback site, with both update sites of the run on loopback servers: the run is given their
// addresses as its built-in primary and fallback.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/case_name.h"
#include "support/error_code_print.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/support_log.h"
#include "util/text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;
using test::ReadFileBytes;
using test::WriteFileBytes;

class FallbackSite : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(client);
        config.baseUrl = sources.primaryBaseUrl;
    }

    // The same two files on a site, with `tag` in their content.
    static void Publish(HttpTestServer& site, const std::string& tag) {
        site.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Main.exe", "game " + tag) +
                                                            ManifestLine("Data/x.bmd", "data " + tag)));
        site.Serve("/update/Main.exe", HttpResponse::Ok("game " + tag));
        site.Serve("/update/Data/x.bmd", HttpResponse::Ok("data " + tag));
    }

    // One attempt per request: how the hosts share the work, not how each is retried.
    bool RunUpdate() {
        outcome = UpdateClient(client, UpdateRequestOf(config), sources, progress.Callback(), cancel, test::SingleAttemptOptions());
        error = outcome.message;
        return outcome.ok();
    }

    static std::vector<std::string> Targets(const HttpTestServer& site) { return site.RequestedTargets(); }

    HttpTestServer primary;
    HttpTestServer fallback;
    const UpdateSources sources{primary.Url("/update/"), fallback.Url("/update/"), {}};
    const std::wstring primaryManifest = sources.primaryBaseUrl + L"manifest.txt";
    const std::wstring fallbackManifest = sources.fallbackBaseUrl + L"manifest.txt";
    test::TempDir root;
    fs::path client = root / L"Quorvel Client";
    LauncherConfig config;  // baseUrl: the run's built-in primary address
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::wstring error;
};

TEST_F(FallbackSite, AfterThePrimaryManifestFailsEveryFileComesFromTheFallback) {
    Publish(primary, "from primary");
    primary.Serve("/update/manifest.txt", HttpResponse::Status(503));
    Publish(fallback, "from fallback");

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from fallback");
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"x.bmd"), "data from fallback");
    EXPECT_EQ(Targets(primary), (std::vector<std::string>{"/update/manifest.txt"}));
    // The manifest comes first; the files may be fetched side by side, in either order.
    std::vector<std::string> fromFallback = Targets(fallback);
    ASSERT_FALSE(fromFallback.empty());
    std::sort(fromFallback.begin() + 1, fromFallback.end());
    EXPECT_EQ(fromFallback,
              (std::vector<std::string>{"/update/manifest.txt", "/update/Data/x.bmd", "/update/Main.exe"}));
    EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    EXPECT_EQ(error, L"");
    // The player reads nothing of the primary's failure; the run's end still holds it.
    ASSERT_TRUE(outcome.notes.primarySiteFailure);
    EXPECT_EQ(outcome.notes.primarySiteFailure->problem, ManifestProblem::Download);
    EXPECT_EQ(outcome.notes.primarySiteFailure->subject, primaryManifest);
    EXPECT_EQ(outcome.notes.primarySiteFailure->code, HttpStatusCode(503));
}

// The player reads nothing of the primary's failure; the operator reads it in the support log,
// with its kind, code and address.
TEST_F(FallbackSite, TheSupportLogNamesWhyThePrimaryWasNotUsed) {
    primary.Serve("/update/manifest.txt", HttpResponse::Status(503));
    Publish(fallback, "from fallback");
    SupportLog supportLog(root / L"logs", {});
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, sources, progress.Callback(), cancel, test::SingleAttemptOptions());
    ASSERT_TRUE(outcome.ok()) << WideToUtf8(outcome.message);
    const std::string log = ReadFileBytes(supportLog.path());
    const std::string url = WideToUtf8(primaryManifest);
    for (const std::string& expected :
         {"asked " + url + ": HTTP 503: Servidor HTTP retornou status 503 para " + url,
          "primary site not used: Download, HTTP 503, subject " + url + ": Servidor HTTP retornou status 503 para " +
              url}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
}

TEST_F(FallbackSite, AnUnreachablePrimaryAlsoFallsBack) {
    primary.Stop();
    Publish(fallback, "from fallback");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from fallback");
}

TEST_F(FallbackSite, TheSwitchLastsForOneRunOnly) {
    primary.Serve("/update/manifest.txt", HttpResponse::Status(500));
    Publish(fallback, "v1");
    ASSERT_TRUE(RunUpdate()) << error;

    Publish(primary, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_FALSE(outcome.notes.primarySiteFailure);
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(primary.CountRequests("/update/manifest.txt"), 2u);
    EXPECT_EQ(fallback.CountRequests("/update/manifest.txt"), 1u);
}

TEST_F(FallbackSite, WhenBothFailTheFallbacksMessageStands) {
    primary.Serve("/update/manifest.txt", HttpResponse::Status(500));
    fallback.Serve("/update/manifest.txt", HttpResponse::Status(404));
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Servidor HTTP retornou status 404 para " + fallbackManifest);
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0}));
    EXPECT_EQ(outcome.failure, UpdateFailure::Manifest);
    EXPECT_EQ(outcome.subject, fallbackManifest);
    EXPECT_EQ(outcome.code, HttpStatusCode(404));
    ASSERT_TRUE(outcome.notes.primarySiteFailure);
    EXPECT_EQ(outcome.notes.primarySiteFailure->code, HttpStatusCode(500));
}

TEST_F(FallbackSite, CancellationDuringThePrimaryManifestGetsNoFallback) {
    HttpResponse manifest = HttpResponse::Ok(ManifestLine("Main.exe", "game"));
    manifest.onRequest = [this] { cancel.Set(); };
    primary.Serve("/update/manifest.txt", manifest);
    Publish(fallback, "from fallback");

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_TRUE(Targets(fallback).empty());
    EXPECT_FALSE(fs::exists(client / L"Main.exe"));
}

TEST_F(FallbackSite, AFileThatFailsOnThePrimaryIsFetchedFromTheFallbackUnderThePrimarysManifest) {
    Publish(primary, "from primary");
    primary.Serve("/update/Data/x.bmd", HttpResponse::Status(404));
    // The fallback holds the same file: only the path is asked of it, never its manifest.
    fallback.Serve("/update/Data/x.bmd", HttpResponse::Ok("data from primary"));
    config.parallelDownloads = 1;  // Main.exe is then in place before Data/x.bmd is asked for

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from primary");
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"x.bmd"), "data from primary");
    EXPECT_EQ(Targets(fallback), (std::vector<std::string>{"/update/Data/x.bmd"}));
}

TEST_F(FallbackSite, AFileTheFallbackHoldsInAnotherVersionIsRefusedToo) {
    Publish(primary, "from primary");
    primary.Serve("/update/Data/x.bmd", HttpResponse::Status(404));
    Publish(fallback, "from fallback");
    config.parallelDownloads = 1;

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Servidor HTTP retornou status 404 para " + sources.primaryBaseUrl + L"Data/x.bmd");
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from primary");
    EXPECT_FALSE(fs::exists(client / L"Data" / L"x.bmd"));
    EXPECT_EQ(Targets(fallback), (std::vector<std::string>{"/update/Data/x.bmd"}));
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// A configured address near the primary's; PORT stands for the primary server's port, and an
// empty address for the fallback's own.
struct OtherBase {
    const char* name;
    std::wstring baseUrl;
};
void PrintTo(const OtherBase& value, std::ostream* out) { *out << value.name; }

class FallbackSiteOtherBase : public FallbackSite, public testing::WithParamInterface<OtherBase> {};

TEST_P(FallbackSiteOtherBase, AFailedManifestEndsTheRun) {
    primary.ServeDefault(HttpResponse::Status(500));
    fallback.ServeDefault(HttpResponse::Status(500));
    Publish(fallback, "from fallback");
    fallback.Serve("/update/manifest.txt", HttpResponse::Status(500));
    config.baseUrl = GetParam().baseUrl;
    if (config.baseUrl.empty()) config.baseUrl = sources.fallbackBaseUrl;
    if (const std::size_t at = config.baseUrl.find(L"PORT"); at != std::wstring::npos) {
        config.baseUrl.replace(at, 4, std::to_wstring(primary.port()));
    }

    EXPECT_FALSE(RunUpdate());
    EXPECT_TRUE(error.rfind(L"Servidor HTTP retornou status 500 para ", 0) == 0) << error;
    // One manifest request in all, on whichever server the address names.
    EXPECT_EQ(Targets(primary).size() + Targets(fallback).size(), 1u);
    EXPECT_FALSE(fs::exists(client / L"Main.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackSiteOtherBase,
    testing::Values(OtherBase{"UpperCaseScheme", L"HTTP://127.0.0.1:PORT/update/"},
                    OtherBase{"NoTrailingSlash", L"http://127.0.0.1:PORT/update"},
                    OtherBase{"UpperCasePath", L"http://127.0.0.1:PORT/Update/"},
                    OtherBase{"OtherFolder", L"http://127.0.0.1:PORT/update/v2/"},
                    OtherBase{"TheFallbackItself", L""}),
    quorvel::test::CaseName());

}  // namespace
}  // namespace quorvel
