// The fallback site, with both built-in update sites on loopback: this suite is linked against a
// build of the update code whose QUORVEL_PRIMARY_ORIGIN and QUORVEL_FALLBACK_ORIGIN point at the
// two servers below (see this folder's CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "settings/server_addresses.h"
#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "update/client_updater.h"
#include "support/update_test_support.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr std::uint16_t kPrimaryPort = QUORVEL_TEST_PRIMARY_PORT;
constexpr std::uint16_t kFallbackPort = QUORVEL_TEST_FALLBACK_PORT;
constexpr std::chrono::seconds kWaitForPort{60};

class FallbackSite : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(client); }

    void StartPrimary() { primary.emplace(kPrimaryPort, kWaitForPort); }
    void StartFallback() { fallback.emplace(kFallbackPort, kWaitForPort); }

    // The same two files on a site, with `tag` in their content.
    static void Publish(HttpTestServer& site, const std::string& tag) {
        site.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Main.exe", "game " + tag) +
                                                            ManifestLine("Data/x.bmd", "data " + tag)));
        site.Serve("/update/Main.exe", HttpResponse::Ok("game " + tag));
        site.Serve("/update/Data/x.bmd", HttpResponse::Ok("data " + tag));
    }

    bool RunUpdate() { return ClientUpdater::Run(client, config, progress.Callback(), cancel, error); }

    static std::vector<std::string> Targets(const std::optional<HttpTestServer>& site) {
        return site ? site->RequestedTargets() : std::vector<std::string>{};
    }

    test::NamedSuiteLock lock{test::kLoopbackSitesLock};  // first member: held while any server of this case exists
    std::optional<HttpTestServer> primary;
    std::optional<HttpTestServer> fallback;
    test::TempDir root;
    fs::path client = root / L"Quorvel Client";
    LauncherConfig config;  // baseUrl is the built-in primary address
    test::ProgressLog progress;
    StopSignal cancel;
    std::wstring error;
};

const std::wstring kPrimaryManifest = std::wstring(kPrimaryUpdateBaseUrl) + L"manifest.txt";
const std::wstring kFallbackManifest = std::wstring(kFallbackUpdateBaseUrl) + L"manifest.txt";

TEST_F(FallbackSite, BuiltInAddressesAreThisSuitesLoopbackServers) {
    EXPECT_EQ(std::wstring(kPrimaryUpdateBaseUrl), L"http://127.0.0.1:" + std::to_wstring(kPrimaryPort) + L"/update/");
    EXPECT_EQ(std::wstring(kFallbackUpdateBaseUrl), L"http://127.0.0.1:" + std::to_wstring(kFallbackPort) + L"/update/");
    EXPECT_EQ(config.baseUrl, kPrimaryUpdateBaseUrl);
}

TEST_F(FallbackSite, AfterThePrimaryManifestFailsEveryFileComesFromTheFallback) {
    StartPrimary();
    StartFallback();
    Publish(*primary, "from primary");
    primary->Serve("/update/manifest.txt", HttpResponse::Status(503));
    Publish(*fallback, "from fallback");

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
    // Success leaves the text of the failed first attempt in place; callers read it only after false.
    EXPECT_EQ(error, L"Servidor HTTP retornou status 503 para " + kPrimaryManifest);
}

TEST_F(FallbackSite, AnUnreachablePrimaryAlsoFallsBack) {
    StartFallback();
    Publish(*fallback, "from fallback");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from fallback");
}

TEST_F(FallbackSite, TheSwitchLastsForOneRunOnly) {
    StartPrimary();
    StartFallback();
    primary->Serve("/update/manifest.txt", HttpResponse::Status(500));
    Publish(*fallback, "v1");
    ASSERT_TRUE(RunUpdate()) << error;

    Publish(*primary, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(primary->CountRequests("/update/manifest.txt"), 2u);
    EXPECT_EQ(fallback->CountRequests("/update/manifest.txt"), 1u);
}

TEST_F(FallbackSite, WhenBothFailTheFallbacksMessageStands) {
    StartPrimary();
    StartFallback();
    primary->Serve("/update/manifest.txt", HttpResponse::Status(500));
    fallback->Serve("/update/manifest.txt", HttpResponse::Status(404));
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Servidor HTTP retornou status 404 para " + kFallbackManifest);
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0}));
}

TEST_F(FallbackSite, CancellationDuringThePrimaryManifestGetsNoFallback) {
    StartPrimary();
    StartFallback();
    HttpResponse manifest = HttpResponse::Ok(ManifestLine("Main.exe", "game"));
    manifest.onRequest = [this] { cancel.Set(); };
    primary->Serve("/update/manifest.txt", manifest);
    Publish(*fallback, "from fallback");

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_TRUE(Targets(fallback).empty());
    EXPECT_FALSE(fs::exists(client / L"Main.exe"));
}

TEST_F(FallbackSite, AFileThatFailsOnThePrimaryIsNotFetchedFromTheFallback) {
    StartPrimary();
    StartFallback();
    Publish(*primary, "from primary");
    primary->Serve("/update/Data/x.bmd", HttpResponse::Status(404));
    Publish(*fallback, "from fallback");
    config.parallelDownloads = 1;  // Main.exe is then in place before Data/x.bmd is asked for

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Servidor HTTP retornou status 404 para " + std::wstring(kPrimaryUpdateBaseUrl) + L"Data/x.bmd");
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game from primary");
    EXPECT_FALSE(fs::exists(client / L"Data" / L"x.bmd"));
    EXPECT_TRUE(Targets(fallback).empty());
}

struct OtherBase {
    const char* name;
    std::wstring baseUrl;
};
void PrintTo(const OtherBase& value, std::ostream* out) { *out << value.name; }

class FallbackSiteOtherBase : public FallbackSite, public testing::WithParamInterface<OtherBase> {};

TEST_P(FallbackSiteOtherBase, AFailedManifestEndsTheRun) {
    StartPrimary();
    StartFallback();
    primary->ServeDefault(HttpResponse::Status(500));
    fallback->ServeDefault(HttpResponse::Status(500));
    Publish(*fallback, "from fallback");
    fallback->Serve("/update/manifest.txt", HttpResponse::Status(500));
    config.baseUrl = GetParam().baseUrl;

    EXPECT_FALSE(RunUpdate());
    EXPECT_TRUE(error.rfind(L"Servidor HTTP retornou status 500 para ", 0) == 0) << error;
    // One manifest request in all, on whichever server the address names.
    EXPECT_EQ(Targets(primary).size() + Targets(fallback).size(), 1u);
    EXPECT_FALSE(fs::exists(client / L"Main.exe"));
}

const std::wstring kPort = std::to_wstring(kPrimaryPort);

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackSiteOtherBase,
    testing::Values(OtherBase{"UpperCaseScheme", L"HTTP://127.0.0.1:" + kPort + L"/update/"},
                    OtherBase{"NoTrailingSlash", L"http://127.0.0.1:" + kPort + L"/update"},
                    OtherBase{"UpperCasePath", L"http://127.0.0.1:" + kPort + L"/Update/"},
                    OtherBase{"OtherFolder", L"http://127.0.0.1:" + kPort + L"/update/v2/"},
                    OtherBase{"TheFallbackItself", kFallbackUpdateBaseUrl}),
    quorvel::test::CaseName());

}  // namespace
}  // namespace quorvel
