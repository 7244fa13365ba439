// A launcher built without a manifest key reads a signed site exactly as it reads any other: the
// header lines are comments to it, and it neither asks for the signature nor keeps a record.
#include <gtest/gtest.h>

#include "support/signing_test_support.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "update/client_updater.h"
#include "support/update_test_support.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(KeylessLauncher, UpdatesFromASignedSiteAsFromAnyOther) {
    test::TempDir root;
    const fs::path client = root / L"client";
    fs::create_directories(client);
    test::VersionRecordCleanup cleanup{client};
    const fs::path update = root / L"site" / L"update";
    test::WriteFileBytes(update / L"Main.exe", "game v2");
    test::WriteFileBytes(update / L"Data" / L"x.bmd", "data v2");
    const std::string manifest = test::SignedHeader(2, test::UtcTimestampFromNow(std::chrono::hours(24))) +
                                 test::ManifestLine("Main.exe", "game v2") + test::ManifestLine("Data/x.bmd", "data v2");
    test::WriteFileBytes(update / L"manifest.txt", manifest);
    test::WriteFileBytes(update / L"manifest.txt.sig", test::SignWithTestKey(manifest, test::TestKey::Trusted));
    test::TlsSite site(root / L"site");
    ASSERT_TRUE(site.ok());

    LauncherConfig config;
    config.baseUrl = site.Url(L"/update/");
    config.parallelDownloads = 1;  // one file after the other, so the request list has one order
    StopSignal cancel;
    test::ProgressLog progress;
    std::wstring error;
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << error;

    EXPECT_EQ(test::ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(test::ReadFileBytes(client / L"Data" / L"x.bmd"), "data v2");
    EXPECT_EQ(site.RequestedTargets(),
              (std::vector<std::string>{"/update/manifest.txt", "/update/Main.exe", "/update/Data/x.bmd"}));
    EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    EXPECT_EQ(test::StoredVersionRecord(client), 0u);
}

}  // namespace
}  // namespace quorvel
