// End to end with a launcher whose built-in key is the "trusted" test key: signed sites over HTTPS
// (nginx), the sites it refuses, the version record across processes and users, and the fallback
// site under the same checks.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>

#include "support/error_code_print.h"
#include "support/signing_test_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "update/manifest/version_record.h"
#include "util/error_text.h"
#include "util/handles.h"
#include "util/paths.h"
#include "util/stop_signal.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TestKey;
using test::WriteFileBytes;

const std::wstring kSignatureMismatch =
    L"Manifesto recusado: a assinatura nao confere. O site de atualizacao pode ter sido adulterado.";
const std::wstring kSignatureMissing = L"Manifesto recusado: assinatura nao encontrada no servidor.";

std::wstring RollbackMessage(int offered, int accepted) {
    return L"Manifesto recusado: versao " + std::to_wstring(offered) + L" mais antiga que a versao " +
           std::to_wstring(accepted) + L" ja aceita neste computador.";
}

std::string InADay() { return test::UtcTimestampFromNow(std::chrono::hours(24)); }

// The manifest of the two client files with `tag` in their content, under a header.
std::string ManifestBody(const std::string& tag) {
    return test::ManifestLine("Main.exe", "game " + tag) + test::ManifestLine("Data/x.bmd", "data " + tag);
}

void WriteClient(const fs::path& client, const std::string& tag) {
    WriteFileBytes(client / L"Main.exe", "game " + tag);
    WriteFileBytes(client / L"Data" / L"x.bmd", "data " + tag);
    WriteFileBytes(client / L"LauncherOption.ini", "[Update]\n");
}

// A published site in a folder: the files, the manifest and its signature by the trusted key.
struct SiteFolder {
    fs::path update;

    std::string Publish(std::uint64_t version, const std::string& tag, const std::string& expires = InADay()) {
        WriteFileBytes(update / L"Main.exe", "game " + tag);
        WriteFileBytes(update / L"Data" / L"x.bmd", "data " + tag);
        std::string manifest = test::SignedHeader(version, expires) + ManifestBody(tag);
        PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Trusted));
        return manifest;
    }
    void PublishManifest(const std::string& manifest, const std::optional<std::string>& signature) {
        WriteFileBytes(update / L"manifest.txt", manifest);
        std::error_code ignored;
        if (signature) {
            WriteFileBytes(update / L"manifest.txt.sig", *signature);
        } else {
            fs::remove(update / L"manifest.txt.sig", ignored);
        }
    }
};

class SignedUpdate : public testing::Test {
protected:
    void SetUp() override { WriteClient(client, "v1"); }

    bool RunUpdate() { return RunUpdateOn(client); }
    bool RunUpdateOn(const fs::path& directory) {
        outcome = UpdateClient(directory, UpdateRequestOf(config), sources, progress.Callback(), cancel);
        error = outcome.message;
        return outcome.ok();
    }

    // The requests nginx answered since `from` of them had been made.
    std::vector<std::string> TargetsSince(std::size_t from) const {
        std::vector<std::string> all = site->RequestedTargets();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }

    void StartSite() {
        site.emplace(root / L"site");
        ASSERT_TRUE(site->ok());
        config.baseUrl = site->Url(L"/update/");
    }

    test::TempDir root;
    fs::path client = root / L"Quorvel Client";
    test::VersionRecordCleanup cleanup{client};
    SiteFolder folder{root / L"site" / L"update"};
    std::optional<test::TlsSite> site;
    LauncherConfig config;
    // No built-in host: the site's own address has no mirror.
    const UpdateSources sources{{}, {}, test::kTrustedTestKey};
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::wstring error;
};

TEST_F(SignedUpdate, ACorrectlySignedSiteUpdatesAndRecordsItsVersion) {
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"x.bmd"), "data v2");
    // The manifest and its signature first; the files may be fetched side by side, in either order.
    std::vector<std::string> targets = site->RequestedTargets();
    ASSERT_EQ(targets.size(), 4u);
    std::sort(targets.begin() + 2, targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/update/manifest.txt", "/update/manifest.txt.sig",
                                                 "/update/Data/x.bmd", "/update/Main.exe"}));
    EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    EXPECT_EQ(test::StoredVersionRecord(client), 5u);

    // The next start sees the same version again: still accepted.
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(progress.Messages().back(), L"Cliente atualizado. Pronto para jogar.");

    folder.Publish(6, "v3");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v3");
    EXPECT_EQ(test::StoredVersionRecord(client), 6u);
}

struct RefusedSite {
    const char* name;
    std::uint64_t acceptedBefore;
    // Publishes the site of this case into the folder; returns the message the run must end with.
    std::function<std::wstring(SiteFolder&)> publish;
    ManifestProblem problem;
    const wchar_t* subject = L"/update/manifest.txt";
    ErrorCode code = {};
};

TEST_F(SignedUpdate, EveryRefusedSiteEndsWithItsMessageAndAnUntouchedClient) {
    const std::string expired = test::UtcTimestampFromNow(-std::chrono::hours(1));
    const RefusedSite cases[] = {
        {"no signature", 0,
         [](SiteFolder& f) {
             const std::string manifest = f.Publish(5, "v2");
             f.PublishManifest(manifest, std::nullopt);
             return kSignatureMissing;
         },
         ManifestProblem::SignatureMissing, L"/update/manifest.txt.sig", HttpStatusCode(404)},
        {"unreadable signature", 0,
         [](SiteFolder& f) {
             f.PublishManifest(f.Publish(5, "v2"), std::string("<html>404</html>"));
             return std::wstring(L"Manifesto recusado: assinatura ilegivel.");
         },
         ManifestProblem::SignatureUnreadable, L"/update/manifest.txt.sig"},
        {"a signature file of 5 KiB", 0,
         [](SiteFolder& f) {
             f.PublishManifest(f.Publish(5, "v2"), std::string(5 * 1024, 'A'));
             return std::wstring(L"Manifesto recusado: assinatura ilegivel.");
         },
         ManifestProblem::SignatureUnreadable, L"/update/manifest.txt.sig"},
        {"signed, but a line the launcher cannot read", 0,
         [](SiteFolder& f) {
             f.Publish(5, "v2");
             const std::string manifest = test::SignedHeader(5, InADay()) + ManifestBody("v2") + "broken line\n";
             f.PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Trusted));
             return std::wstring(L"Manifesto invalido na linha 5");
         },
         ManifestProblem::Lines},
        {"signed, but one file listed twice", 0,
         [](SiteFolder& f) {
             f.Publish(5, "v2");
             const std::string manifest =
                 test::SignedHeader(5, InADay()) + ManifestBody("v2") + test::ManifestLine("main.exe", "game v3");
             f.PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Trusted));
             return std::wstring(L"Arquivo listado duas vezes no manifesto: Main.exe e main.exe (linhas 3 e 5)");
         },
         ManifestProblem::Lines},
        {"signature by another key", 0,
         [](SiteFolder& f) {
             const std::string manifest = f.Publish(5, "v2");
             f.PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Other));
             return kSignatureMismatch;
         },
         ManifestProblem::SignatureMismatch},
        {"one byte changed after signing (the version raised)", 0,
         [](SiteFolder& f) {
             std::string manifest = f.Publish(5, "v2");
             const std::string signature = ReadFileBytes(f.update / L"manifest.txt.sig");
             manifest[manifest.find("version: 5") + 9] = '9';
             f.PublishManifest(manifest, signature);
             return kSignatureMismatch;
         },
         ManifestProblem::SignatureMismatch},
        {"one file's line swapped for another digest", 0,
         [](SiteFolder& f) {
             std::string manifest = f.Publish(5, "v2");
             const std::string signature = ReadFileBytes(f.update / L"manifest.txt.sig");
             const std::string line = test::ManifestLine("Main.exe", "game v2");
             manifest.replace(manifest.find(line), line.size(), test::ManifestLine("Main.exe", "evil v2"));
             WriteFileBytes(f.update / L"Main.exe", "evil v2");
             f.PublishManifest(manifest, signature);
             return kSignatureMismatch;
         },
         ManifestProblem::SignatureMismatch},
        {"no version", 0,
         [](SiteFolder& f) {
             f.Publish(5, "v2");
             const std::string manifest = "#quorvel-expires: " + InADay() + "\n" + ManifestBody("v2");
             f.PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Trusted));
             return std::wstring(L"Manifesto recusado: falta a linha de versao.");
         },
         ManifestProblem::Header},
        {"no expiry", 0,
         [](SiteFolder& f) {
             f.Publish(5, "v2");
             const std::string manifest = "#quorvel-version: 5\n" + ManifestBody("v2");
             f.PublishManifest(manifest, test::SignWithTestKey(manifest, TestKey::Trusted));
             return std::wstring(L"Manifesto recusado: falta a linha de validade.");
         },
         ManifestProblem::Header},
        {"version lower than the last accepted", 6,
         [](SiteFolder& f) {
             f.Publish(5, "v2");
             return RollbackMessage(5, 6);
         },
         ManifestProblem::OlderVersion},
        {"expired", 0,
         [expired](SiteFolder& f) {
             f.Publish(5, "v2", expired);
             return test::ExpiredManifestMessage(expired);
         },
         ManifestProblem::Expired},
    };
    folder.Publish(1, "v0");
    StartSite();
    int index = 0;
    for (const RefusedSite& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path caseClient = root / (L"client-" + std::to_wstring(index++));
        test::VersionRecordCleanup caseCleanup{caseClient};
        WriteClient(caseClient, "v1");
        if (c.acceptedBefore != 0) {
            ASSERT_TRUE(test::RaiseTestKeyRecord(caseClient, c.acceptedBefore));
        }
        const std::wstring expected = c.publish(folder);
        const test::TreeSnapshot before = test::SnapshotTree(caseClient);
        const std::size_t requestsBefore = site->RequestedTargets().size();

        EXPECT_FALSE(RunUpdateOn(caseClient));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(outcome.failure, UpdateFailure::Manifest);
        EXPECT_EQ(outcome.manifestProblem, c.problem);
        EXPECT_EQ(outcome.subject, site->Url(c.subject));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(test::SnapshotTree(caseClient), before);
        EXPECT_EQ(TargetsSince(requestsBefore),
                  (std::vector<std::string>{"/update/manifest.txt", "/update/manifest.txt.sig"}));
        EXPECT_EQ(test::StoredVersionRecord(caseClient), c.acceptedBefore);
    }
}

// A correctly signed but unreadable manifest must not raise the record: the operator's mended,
// lower version is then still taken.
TEST_F(SignedUpdate, ASignedButUnreadableHigherVersionLeavesTheRecordWhereItWas) {
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;

    folder.Publish(9, "v3");
    const std::string broken = test::SignedHeader(9, InADay()) + "Main.exe 12 no bars\n" + ManifestBody("v3");
    folder.PublishManifest(broken, test::SignWithTestKey(broken, TestKey::Trusted));
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Manifesto invalido na linha 3");
    EXPECT_EQ(test::StoredVersionRecord(client), 5u);
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");

    folder.Publish(8, "v3");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v3");
    EXPECT_EQ(test::StoredVersionRecord(client), 8u);
}

// A version at the maximum accepted under another key (one no longer built in) blocks nothing.
TEST_F(SignedUpdate, ARecordAtTheMaximumUnderAnotherKeyBlocksNothing) {
    ASSERT_TRUE(test::RaiseTestKeyRecord(client, UINT64_MAX, TestKey::Other));
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(test::StoredVersionRecord(client), 5u);
    EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Other), UINT64_MAX);
}

// A record the launcher cannot read stops the run before any file: it would not know which
// versions are old. The registry's own status reaches the run's end.
TEST_F(SignedUpdate, ADamagedVersionRecordEndsTheRunWithTheRegistrysStatus) {
    const wchar_t text[] = L"9";
    const std::wstring keyPath =
        std::wstring(kManifestVersionByKeyKey) + L"\\" + ManifestKeyRecordName(test::RawTestKey(TestKey::Trusted));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(), ClientFolderIdentity(client).c_str(), REG_SZ, text,
                              sizeof text),
              ERROR_SUCCESS);
    folder.Publish(5, "v2");
    StartSite();
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Nao foi possivel ler a versao aceita do manifesto: " + WindowsErrorText(ERROR_INVALID_DATA));
    EXPECT_EQ(outcome.failure, UpdateFailure::Manifest);
    EXPECT_EQ(outcome.manifestProblem, ManifestProblem::RecordRead);
    EXPECT_EQ(outcome.code, WindowsCode(ERROR_INVALID_DATA));
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v1");
}

// The record of today's launchers still protects the player after the change.
TEST_F(SignedUpdate, TheEarlierLaunchersRecordStillRefusesAnOlderManifest) {
    const std::uint64_t earlier = 6;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, ManifestVersionRecordName(client).c_str(),
                              REG_QWORD, &earlier, sizeof earlier),
              ERROR_SUCCESS);
    folder.Publish(5, "old");
    StartSite();
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, RollbackMessage(5, 6));
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v1");

    folder.Publish(7, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(test::StoredVersionRecord(client), 7u);
}

// The same folder reached by its 8.3 name is the same record.
TEST_F(SignedUpdate, TheFolderReachedByItsShortNameSharesItsRecord) {
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;

    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(client.c_str(), shortName, MAX_PATH);
    // Seen once in many runs under load, cause not found: the code tells the next one.
    ASSERT_GT(length, 0u) << "GetShortPathNameW failed with error " << GetLastError();
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const fs::path shortClient(std::wstring(shortName, length));
    ASSERT_NE(shortClient.filename().native(), client.filename().native());
    folder.Publish(4, "old");
    EXPECT_FALSE(RunUpdateOn(shortClient));
    EXPECT_EQ(error, RollbackMessage(4, 5));
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
}

// Runs the keyed launcher once in a new process; its message when it fails.
bool RunProbe(const fs::path& client, const std::wstring& baseUrl, std::wstring& message) {
    test::TempDir work;
    const fs::path result = work / L"result.txt";
    std::wstring command = L"\"" + (ExecutableDirectory() / L"signed_update_probe.exe").native() + L"\" \"" +
                           client.native() + L"\" \"" + baseUrl + L"\" \"" + result.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start the probe, error " << GetLastError();
        return false;
    }
    const UniqueThread thread(process.hThread);
    const UniqueProcess probe(process.hProcess);
    DWORD exitCode = 2;
    if (WaitForSingleObject(probe.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(probe.get(), 3);
        ADD_FAILURE() << "the probe did not end";
    }
    GetExitCodeProcess(probe.get(), &exitCode);
    message = Utf8ToWide(ReadFileBytes(result));
    EXPECT_NE(exitCode, 2u) << "the probe did not run";
    return exitCode == 0;
}

TEST_F(SignedUpdate, TheVersionRecordOutlivesTheProcessThatMadeIt) {
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;

    // A later start of the launcher is offered an older, correctly signed manifest.
    folder.Publish(4, "old");
    const test::TreeSnapshot before = test::SnapshotTree(client);
    std::wstring message;
    EXPECT_FALSE(RunProbe(client, config.baseUrl, message));
    EXPECT_EQ(message, RollbackMessage(4, 5));
    EXPECT_EQ(test::SnapshotTree(client), before);

    folder.Publish(7, "v3");
    EXPECT_TRUE(RunProbe(client, config.baseUrl, message)) << testing::PrintToString(message);
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v3");
    EXPECT_EQ(test::StoredVersionRecord(client), 7u);
}

using RegistryKey = UniqueRegistryKey;

// HKEY_CURRENT_USER of this process mapped onto a key of its own: another user's registry, as
// far as the launcher can tell.
class AnotherUser {
public:
    AnotherUser() : path_(L"Software\\QuorvelTests\\other-user-" + std::to_wstring(GetCurrentProcessId())) {
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                                  nullptr),
                  ERROR_SUCCESS);
    }
    ~AnotherUser() {
        Leave();
        key_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    AnotherUser(const AnotherUser&) = delete;
    AnotherUser& operator=(const AnotherUser&) = delete;

    bool Enter() { return RegOverridePredefKey(HKEY_CURRENT_USER, key_.get()) == ERROR_SUCCESS; }
    void Leave() { RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }

private:
    std::wstring path_;
    RegistryKey key_;
};

TEST_F(SignedUpdate, EachUserHasARecordOfTheirOwn) {
    folder.Publish(5, "v2");
    StartSite();
    ASSERT_TRUE(RunUpdate()) << error;
    folder.Publish(4, "old");

    AnotherUser other;
    ASSERT_TRUE(other.Enter());
    EXPECT_EQ(test::StoredVersionRecord(client), 0u);
    const bool otherUpdated = RunUpdate();
    const std::uint64_t otherRecord = test::StoredVersionRecord(client);
    other.Leave();
    EXPECT_TRUE(otherUpdated) << error;
    EXPECT_EQ(otherRecord, 4u);
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game old");

    // The first user's record was not lowered by the other's.
    EXPECT_EQ(test::StoredVersionRecord(client), 5u);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, RollbackMessage(4, 5));
}

// The fallback site under the same checks, with both update sites of the run on loopback.

class SignedFallback : public testing::Test {
protected:
    void SetUp() override {
        WriteClient(client, "v1");
        config.baseUrl = sources.primaryBaseUrl;
    }

    // The two files with `tag`, and a manifest of `version` signed by `key`.
    static void Publish(test::HttpTestServer& server, std::uint64_t version, const std::string& tag,
                        TestKey key = TestKey::Trusted) {
        const std::string manifest = test::SignedHeader(version, InADay()) + ManifestBody(tag);
        server.Serve("/update/manifest.txt", test::HttpResponse::Ok(manifest));
        server.Serve("/update/manifest.txt.sig", test::HttpResponse::Ok(test::SignWithTestKey(manifest, key)));
        server.Serve("/update/Main.exe", test::HttpResponse::Ok("game " + tag));
        server.Serve("/update/Data/x.bmd", test::HttpResponse::Ok("data " + tag));
    }

    // One attempt per request: which host is asked, not how often.
    bool RunUpdate() {
        const UpdateOutcome outcome = UpdateClient(client, UpdateRequestOf(config), sources, progress.Callback(), cancel, test::SingleAttemptOptions());
        error = outcome.message;
        return outcome.ok();
    }

    test::HttpTestServer primary;
    test::HttpTestServer fallback;
    const UpdateSources sources{primary.Url("/update/"), fallback.Url("/update/"), test::kTrustedTestKey};
    test::TempDir root;
    fs::path client = root / L"Quorvel Client";
    test::VersionRecordCleanup cleanup{client};
    LauncherConfig config;
    test::ProgressLog progress;
    StopSignal cancel;
    std::wstring error;
};

TEST_F(SignedFallback, APrimarySigningWithAnotherKeySendsTheRunToAGoodMirror) {
    Publish(primary, 9, "evil", TestKey::Other);
    Publish(fallback, 3, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(primary.RequestedTargets(),
              (std::vector<std::string>{"/update/manifest.txt", "/update/manifest.txt.sig"}));
    EXPECT_EQ(test::StoredVersionRecord(client), 3u);
}

TEST_F(SignedFallback, AReplayedManifestLosesOnEitherHost) {
    ASSERT_TRUE(test::RaiseTestKeyRecord(client, 5));

    // The primary replays an old, correctly signed manifest; the mirror has the current one.
    Publish(primary, 3, "old");
    Publish(fallback, 6, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(test::StoredVersionRecord(client), 6u);

    // Now the mirror replays too: the run ends with the mirror's refusal and touches nothing.
    Publish(fallback, 4, "old");
    const test::TreeSnapshot before = test::SnapshotTree(client);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, RollbackMessage(4, 6));
    EXPECT_EQ(test::SnapshotTree(client), before);
    EXPECT_EQ(fallback.CountRequests("/update/Main.exe"), 1u);
}

TEST_F(SignedFallback, ARefusalIsReportedOverAMirrorThatDoesNotAnswer) {
    fallback.Stop();
    Publish(primary, 9, "evil", TestKey::Other);
    const test::TreeSnapshot before = test::SnapshotTree(client);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, kSignatureMismatch);
    EXPECT_EQ(test::SnapshotTree(client), before);
}

TEST_F(SignedFallback, AMirrorReachedAfterAnUnreachablePrimaryIsCheckedToo) {
    primary.Stop();
    Publish(fallback, 3, "v2");
    fallback.Serve("/update/manifest.txt.sig", test::HttpResponse::Status(404));
    const test::TreeSnapshot before = test::SnapshotTree(client);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, kSignatureMissing);
    EXPECT_EQ(test::SnapshotTree(client), before);
    EXPECT_EQ(fallback.RequestedTargets(),
              (std::vector<std::string>{"/update/manifest.txt", "/update/manifest.txt.sig"}));
}

// A correctly signed manifest that cannot be read counts as refused: the mirror's is taken, and
// only its version is recorded.
TEST_F(SignedFallback, ASignedButUnreadablePrimaryManifestSendsTheRunToTheMirror) {
    Publish(primary, 9, "v3");
    const std::string broken = test::SignedHeader(9, InADay()) + ManifestBody("v3") + "Main.exe|12\n";
    primary.Serve("/update/manifest.txt", test::HttpResponse::Ok(broken));
    primary.Serve("/update/manifest.txt.sig", test::HttpResponse::Ok(test::SignWithTestKey(broken, TestKey::Trusted)));
    Publish(fallback, 3, "v2");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game v2");
    EXPECT_EQ(test::StoredVersionRecord(client), 3u);
    EXPECT_EQ(primary.CountRequests("/update/Main.exe"), 0u);
}

// A signature file without end is refused as unreadable after a few KiB, not read to the
// manifest's cap and then reported missing.
TEST_F(SignedFallback, AnEndlessSignatureIsRefusedAsUnreadable) {
    Publish(primary, 3, "v2");
    test::HttpResponse signature = test::HttpResponse::Ok("");
    signature.endless = true;
    primary.Serve("/update/manifest.txt.sig", signature);
    const test::TreeSnapshot before = test::SnapshotTree(client);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Manifesto recusado: assinatura ilegivel.");
    EXPECT_EQ(test::SnapshotTree(client), before);
    EXPECT_EQ(test::StoredVersionRecord(client), 0u);
}

TEST_F(SignedFallback, CancellingDuringTheSignatureDownloadGetsNoFallback) {
    Publish(primary, 3, "v2");
    Publish(fallback, 3, "v2");
    test::HttpResponse signature = test::HttpResponse::Ok(std::string(4096, 'A'));
    signature.bodyLimit = 16;
    signature.linger = std::chrono::milliseconds(2000);
    signature.onRequest = [this] { cancel.Set(); };
    primary.Serve("/update/manifest.txt.sig", signature);
    const test::TreeSnapshot before = test::SnapshotTree(client);
    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_EQ(test::SnapshotTree(client), before);
    EXPECT_TRUE(fallback.RequestedTargets().empty());
    EXPECT_EQ(test::StoredVersionRecord(client), 0u);
}

}  // namespace
}  // namespace quorvel
