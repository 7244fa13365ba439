// Settings on hosts the community has left: the move of each address, the file saved, and the update
// run that follows, whose requests show which host was asked. Two loopback servers stand in for the
// new primary host and the former one.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "app/host_migration.h"
#include "app/settings_file.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/stop_signal.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;

TEST(HostMigration, OriginsAndWhichAddressesMove) {
    const std::pair<const wchar_t*, const wchar_t*> origins[] = {
        {L"https://Antigo.Example/update/", L"https://antigo.example"},
        {L"https://antigo.example:443/x", L"https://antigo.example"},
        {L"http://antigo.example:80", L"http://antigo.example"},
        {L"https://antigo.example:8443?x", L"https://antigo.example:8443"},
        {L"https://antigo.example#top", L"https://antigo.example"},
        {L"ftp://antigo.example/", L""},
        {L"antigo.example/update/", L""},
        {L"https:///update/", L""},
        {L"", L""},
    };
    for (const auto& [url, origin] : origins) EXPECT_EQ(OriginOf(url), origin) << WideToUtf8(url);

    const std::wstring_view former[] = {L"https://antigo.example", L"https://velho.example:8443"};
    struct Case {
        const wchar_t* before;
        const wchar_t* after;
    };
    const Case cases[] = {
        {L"https://antigo.example/update/", L"https://novo.example/update/"},
        {L"https://ANTIGO.example:443/dados/noticias.txt?v=2", L"https://novo.example/dados/noticias.txt?v=2"},
        {L"https://velho.example:8443/", L"https://novo.example/"},
        {L"https://antigo.example", L"https://novo.example"},
        {L"https://velho.example/", L"https://velho.example/"},            // another port: another host
        {L"http://antigo.example/update/", L"http://antigo.example/update/"},  // another scheme
        {L"https://antigo.example.org/update/", L"https://antigo.example.org/update/"},
        {L"https://user@antigo.example/", L"https://user@antigo.example/"},
        {L"https://terceiro.example/ranking", L"https://terceiro.example/ranking"},
    };
    for (const Case& c : cases) {
        LauncherConfig config;
        config.site = c.before;
        const bool moved = MigrateFromFormerHosts(config, former, L"https://novo.example");
        EXPECT_EQ(config.site, c.after) << WideToUtf8(c.before);
        EXPECT_EQ(moved, std::wstring_view(c.before) != c.after) << WideToUtf8(c.before);
    }
}

// The settings file a player's launcher wrote on the old host, then the launcher built with the
// new host and the old one as former: the file is moved and saved, and the update asks the new host.
class FormerHostSettings : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(client); }

    static void Publish(HttpTestServer& site, const std::string& tag) {
        site.Serve("/update/manifest.txt", HttpResponse::Ok(ManifestLine("Main.exe", "game " + tag)));
        site.Serve("/update/Main.exe", HttpResponse::Ok("game " + tag));
    }

    void WriteSettings(const std::wstring& base, const std::wstring& news, const std::wstring& site,
                       const std::wstring& ranking) {
        WriteIniString(ini, L"Update", L"BaseUrl", base);
        WriteIniString(ini, L"News", L"Url", news);
        WriteIniString(ini, L"Links", L"Site", site);
        WriteIniString(ini, L"Links", L"Discord", ranking);
        WriteIniString(ini, L"Game", L"MainExe", L"Jogo.exe");
    }

    // What the launcher built with `primary` as its host and `former` as a former one does at
    // start-up, then a run with the settings read back from the file.
    bool StartAndUpdate() {
        LauncherConfig config = LoadConfig(ini);
        const std::wstring_view formerOrigins[] = {formerOrigin};
        if (MigrateFromFormerHosts(config, formerOrigins, primaryOrigin)) SaveConfig(ini, config);
        const LauncherConfig reread = LoadConfig(ini);
        const UpdateSources sources{primaryOrigin + L"/update/", L"", ""};
        const UpdateOutcome outcome = UpdateClient(client, UpdateRequestOf(reread), sources, progress.Callback(), cancel);
        error = outcome.message;
        return outcome.ok();
    }

    static std::wstring OriginOfServer(const HttpTestServer& server) {
        std::wstring url = server.Url("/");
        url.pop_back();
        return url;
    }

    std::wstring Read(const wchar_t* section, const wchar_t* key) { return ReadIniString(ini, section, key, L""); }

    HttpTestServer primary;
    HttpTestServer former;
    std::wstring primaryOrigin = OriginOfServer(primary);
    std::wstring formerOrigin = OriginOfServer(former);
    test::TempDir root;
    fs::path client = root / L"Quorvel Client";
    std::wstring ini = (root / L"LauncherOption.ini").wstring();
    test::ProgressLog progress;
    StopSignal cancel;
    std::wstring error;
};

TEST_F(FormerHostSettings, AllFourAddressesMoveToThePrimaryHostAndTheUpdateGoesThere) {
    Publish(primary, "new");
    Publish(former, "old");
    const std::wstring old = former.Url("/");
    WriteSettings(old + L"update/", old + L"dados/noticias.txt", old, old + L"ranking");

    ASSERT_TRUE(StartAndUpdate()) << WideToUtf8(error);

    EXPECT_EQ(Read(L"Update", L"BaseUrl"), primary.Url("/update/"));
    EXPECT_EQ(Read(L"News", L"Url"), primary.Url("/dados/noticias.txt"));
    EXPECT_EQ(Read(L"Links", L"Site"), primary.Url("/"));
    EXPECT_EQ(Read(L"Links", L"Discord"), primary.Url("/ranking"));
    EXPECT_EQ(Read(L"Game", L"MainExe"), L"Jogo.exe") << "other settings stay";
    EXPECT_EQ(test::ReadFileBytes(client / L"Main.exe"), "game new");
    EXPECT_EQ(primary.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt", "/update/Main.exe"}));
    EXPECT_TRUE(former.RequestedTargets().empty());
}

TEST_F(FormerHostSettings, AnAddressOnAThirdHostStays) {
    HttpTestServer third;
    Publish(third, "third");
    Publish(former, "old");
    const std::wstring old = former.Url("/");
    WriteSettings(third.Url("/update/"), old + L"dados/noticias.txt", old, L"https://terceiro.example/ranking");

    ASSERT_TRUE(StartAndUpdate()) << WideToUtf8(error);

    EXPECT_EQ(Read(L"Update", L"BaseUrl"), third.Url("/update/"));
    EXPECT_EQ(Read(L"News", L"Url"), primary.Url("/dados/noticias.txt"));
    EXPECT_EQ(Read(L"Links", L"Site"), primary.Url("/"));
    EXPECT_EQ(Read(L"Links", L"Discord"), L"https://terceiro.example/ranking");
    EXPECT_EQ(test::ReadFileBytes(client / L"Main.exe"), "game third");
    EXPECT_TRUE(former.RequestedTargets().empty());
    EXPECT_TRUE(primary.RequestedTargets().empty());
}

}  // namespace
}  // namespace quorvel
