// UpdateClient end to end: a client folder in a temporary folder, an update site on loopback
// (nginx over TLS for the main path, the scripted server for faults and cancellation).
#include "update/client_updater.h"
#include "update/disk_space.h"
#include "update/run_log.h"
#include "util/support_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "support/case_name.h"
#include "support/error_code_print.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "util/error_text.h"
#include "util/handles.h"
#include "util/text.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::HttpTestServer;
using test::ManifestLine;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class UpdateRun : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(client);
        config.baseUrl = server.Url("/update/");
    }

    // A run may leave names like ". " that the ordinary recursive removal cannot handle.
    void TearDown() override { test::RemoveTreeVerbatim(root.path()); }

    // No built-in host: the loopback site has no mirror. One attempt per request: retries have
    // their own suite.
    bool RunUpdate(const UpdateProgressCallback& callback) {
        outcome = UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, callback, cancel, test::SingleAttemptOptions());
        if (!outcome.ok()) error = outcome.message;
        return outcome.ok();
    }
    bool RunUpdate() { return RunUpdate(progress.Callback()); }

    void PublishManifest(const std::string& manifest) {
        server.Serve("/update/manifest.txt", HttpResponse::Ok(manifest));
    }

    // Three outdated files A, B, C (listed in that order) and what the site serves for them.
    void PublishThreeOutdatedFiles() {
        WriteFileBytes(client / L"Data" / L"A.bmd", "old A");
        WriteFileBytes(client / L"Data" / L"B.bmd", "old B");
        WriteFileBytes(client / L"Data" / L"C.bmd", "old C");
        PublishManifest(ManifestLine("Data/A.bmd", "new A content") + ManifestLine("Data/B.bmd", "new B content") +
                        ManifestLine("Data/C.bmd", "new C content"));
        server.Serve("/update/Data/A.bmd", HttpResponse::Ok("new A content"));
        server.Serve("/update/Data/B.bmd", HttpResponse::Ok("new B content"));
        server.Serve("/update/Data/C.bmd", HttpResponse::Ok("new C content"));
    }

    // One download at a time: a failure on B then comes before C is ever asked for.
    void DownloadOneAtATime() { config.parallelDownloads = 1; }

    // The state a run that failed on B must leave: A replaced, B and C as they were, nothing
    // temporary left, C never asked for.
    void ExpectStoppedAtB() {
        EXPECT_EQ(ReadFileBytes(client / L"Data" / L"A.bmd"), "new A content");
        EXPECT_EQ(ReadFileBytes(client / L"Data" / L"B.bmd"), "old B");
        EXPECT_EQ(ReadFileBytes(client / L"Data" / L"C.bmd"), "old C");
        EXPECT_EQ(server.CountRequests("/update/Data/C.bmd"), 0u);
        EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
    }

    // The client folder sits two levels down in the test's own folder, so whatever a run might
    // write above it still lands where SnapshotTree(root) sees it.
    TempDir root;
    fs::path client = root / L"Jogos" / L"Quorvel Client";
    HttpTestServer server;
    LauncherConfig config;
    test::ProgressLog progress;
    StopSignal cancel;
    UpdateOutcome outcome;
    std::wstring error;
};

TEST(UpdateRunOverHttps, UpdatesMissingWrongSizeAndWrongContentFilesAndNothingElse) {
    TempDir root;
    const fs::path client = root / L"Quorvel Client";
    const fs::path site = root / L"site";
    const std::string main = "MZ current game";
    const std::string text = "text resources, version 2";
    const std::string apple = "a new apple texture";
    const std::string same = "new bytes, old size";
    WriteFileBytes(site / L"update" / L"manifest.txt",
                   "# Quorvel client files\r\n" + ManifestLine("Main.exe", main) +
                       ManifestLine("Data\\Local\\Text File.bmd", text) +
                       ManifestLine("Dados/Ma\xC3\xA7\xC3\xA3 Verde.bmd", apple) +
                       ManifestLine("Data/Sub/Same Size.bmd", same));
    WriteFileBytes(site / L"update" / L"Main.exe", main);
    WriteFileBytes(site / L"update" / L"Data" / L"Local" / L"Text File.bmd", text);
    WriteFileBytes(site / L"update" / L"Dados" / L"Ma\u00E7\u00E3 Verde.bmd", apple);
    WriteFileBytes(site / L"update" / L"Data" / L"Sub" / L"Same Size.bmd", same);

    WriteFileBytes(client / L"Main.exe", main);
    WriteFileBytes(client / L"Dados" / L"Ma\u00E7\u00E3 Verde.bmd", "old");
    WriteFileBytes(client / L"Data" / L"Sub" / L"Same Size.bmd", std::string(same.size(), 'o'));
    // Files the manifest does not list, next to and inside listed folders.
    WriteFileBytes(client / L"LauncherOption.ini", "[Update]\r\n");
    WriteFileBytes(client / L"Main.exe.bak", "older game");
    WriteFileBytes(client / L"Data" / L"Local" / L"Notas.txt", "player notes");
    WriteFileBytes(client / L"Screenshots" / L"shot.jpg", "jpeg");
    const fs::file_time_type mainWritten = fs::last_write_time(client / L"Main.exe");
    test::TreeSnapshot unlisted = test::SnapshotTree(client);
    for (const wchar_t* listed : {L"Main.exe", L"Dados\\Ma\u00E7\u00E3 Verde.bmd", L"Data\\Sub\\Same Size.bmd"}) {
        unlisted.erase(listed);
    }

    test::TlsSite tls(site);
    ASSERT_TRUE(tls.ok());
    LauncherConfig config;
    config.baseUrl = tls.Url(L"/update/");
    config.parallelDownloads = 1;  // one file after the other, so the order of requests is known
    test::ProgressLog progress;
    StopSignal cancel;
    std::wstring error;
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << error;

    EXPECT_EQ(ReadFileBytes(client / L"Data\\Local\\Text File.bmd"), text);
    EXPECT_EQ(ReadFileBytes(client / L"Dados" / L"Ma\u00E7\u00E3 Verde.bmd"), apple);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"Sub" / L"Same Size.bmd"), same);
    EXPECT_EQ(fs::last_write_time(client / L"Main.exe"), mainWritten) << "a current file is left alone";
    test::TreeSnapshot after = test::SnapshotTree(client);
    for (const auto& [path, item] : unlisted) EXPECT_EQ(after.at(path), item) << testing::PrintToString(path);
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());

    // The bar counts bytes: 25, 19 and 19 of them, so the second file starts at 25 of 63.
    std::vector<int> startPercents;
    std::vector<std::wstring> startMessages;
    for (const UpdateProgress& report : progress.StartReports()) {
        startPercents.push_back(report.percent);
        startMessages.push_back(report.message);
    }
    EXPECT_EQ(startPercents, (std::vector<int>{0, 39, 69}));
    EXPECT_EQ(startMessages, (std::vector<std::wstring>{L"Atualizando: Data\\Local\\Text File.bmd",
                                                        L"Atualizando: Dados/Ma\u00E7\u00E3 Verde.bmd",
                                                        L"Atualizando: Data/Sub/Same Size.bmd"}));
    EXPECT_EQ(progress.Messages().front(), L"Baixando manifesto de atualizacao...");
    EXPECT_EQ(progress.Messages().back(), L"Atualizacao concluida. Pronto para jogar.");
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
    EXPECT_EQ(tls.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt",
                                                                "/update/Data/Local/Text%20File.bmd",
                                                                "/update/Dados/Ma%C3%A7%C3%A3%20Verde.bmd",
                                                                "/update/Data/Sub/Same%20Size.bmd"}));
    for (const auto& request : tls.Requests()) {
        EXPECT_EQ(request.status, 200) << request.target;
        EXPECT_EQ(request.userAgent, "QuorvelLauncher/1.0");
    }
}

TEST_F(UpdateRun, NothingIsDownloadedWhenEveryFileIsCurrent) {
    WriteFileBytes(client / L"Main.exe", "game");
    WriteFileBytes(client / L"Data" / L"x.bmd", "");
    PublishManifest(ManifestLine("Main.exe", "game") + ManifestLine("Data/x.bmd", ""));
    const test::TreeSnapshot before = test::SnapshotTree(root.path());

    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0, 100}));
    EXPECT_EQ(progress.Messages().back(), L"Cliente atualizado. Pronto para jogar.");
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}));
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

TEST_F(UpdateRun, AManifestWithoutEntriesEndsAtOnce) {
    PublishManifest("\xEF\xBB\xBF# nothing published yet\r\n\r\n");
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0, 100}));
    EXPECT_EQ(progress.Messages(), (std::vector<std::wstring>{L"Baixando manifesto de atualizacao...",
                                                              L"Nenhum arquivo publicado no manifesto."}));
}

TEST_F(UpdateRun, BaseWithoutSlashAndManifestNameWithLeadingSlashJoinCleanly) {
    config.baseUrl = server.Url("/update");
    config.manifest = L"/lista atual.txt";
    server.Serve("/update/lista%20atual.txt", HttpResponse::Ok(ManifestLine("Main.exe", "game")));
    server.Serve("/update/Main.exe", HttpResponse::Ok("game"));
    ASSERT_TRUE(RunUpdate()) << error;
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/lista%20atual.txt", "/update/Main.exe"}));
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe"), "game");
}

struct ManifestProblem {
    const char* name;
    HttpResponse response;
    std::wstring message;  // "URL" stands for the manifest's URL
};
void PrintTo(const ManifestProblem& value, std::ostream* out) { *out << value.name; }

class UpdateRunManifestProblem : public UpdateRun, public testing::WithParamInterface<ManifestProblem> {};

TEST_P(UpdateRunManifestProblem, EndsTheRunBeforeAnyFileIsLookedAt) {
    WriteFileBytes(client / L"Main.exe", "old game");
    server.Serve("/update/manifest.txt", GetParam().response);
    server.ServeDefault(HttpResponse::Ok("new game"));
    const test::TreeSnapshot before = test::SnapshotTree(root.path());

    EXPECT_FALSE(RunUpdate());
    std::wstring expected = GetParam().message;
    if (expected == L"URL") expected = L"Servidor HTTP retornou status 404 para " + server.Url("/update/manifest.txt");
    EXPECT_EQ(error, expected);
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0}));
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}))
        << "no fallback for a configured address, no file requested";
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunManifestProblem,
    testing::Values(
        ManifestProblem{"NotFound", HttpResponse::Status(404), L"URL"},
        ManifestProblem{"BadLine", HttpResponse::Ok(ManifestLine("Main.exe", "new game") + "Data/x.bmd|12\n"),
                        L"Manifesto invalido na linha 2"},
        ManifestProblem{"BadDigest", HttpResponse::Ok("Main.exe|8|abc\n"), L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        ManifestProblem{"UnsafePathAfterGoodLines",
                        HttpResponse::Ok(ManifestLine("Main.exe", "new game") + ManifestLine("../Main.exe", "new game")),
                        L"Caminho inseguro no manifesto: ../Main.exe (linha 2)"}),
    quorvel::test::CaseName());

struct BadDownload {
    const char* name;
    HttpResponse response;
    UpdateFailure failure;
    std::wstring message;
    bool messageIsPrefix = false;  // the rest is the system's text or the URL
    ErrorCode code = {};           // the code the run ends with; any Windows code for kAnyWindowsCode
};
constexpr ErrorCode kAnyWindowsCode{CodeSpace::Windows, 0};
void PrintTo(const BadDownload& value, std::ostream* out) { *out << value.name; }

HttpResponse CutAfter(std::string body, std::size_t sent) {
    HttpResponse response = HttpResponse::Ok(std::move(body));
    response.bodyLimit = sent;
    return response;
}

class UpdateRunBadDownload : public UpdateRun, public testing::WithParamInterface<BadDownload> {};

TEST_P(UpdateRunBadDownload, LeavesTheLocalFileAsItWasAndNoTemporaryFile) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    server.Serve("/update/Data/B.bmd", GetParam().response);

    EXPECT_FALSE(RunUpdate());
    if (GetParam().messageIsPrefix) {
        EXPECT_TRUE(error.starts_with(GetParam().message)) << error;
    } else {
        EXPECT_EQ(error, GetParam().message);
    }
    EXPECT_EQ(outcome.failure, GetParam().failure);
    if (GetParam().code == kAnyWindowsCode) {
        EXPECT_EQ(outcome.code.space, CodeSpace::Windows) << ErrorCodeText(outcome.code);
    } else {
        EXPECT_EQ(outcome.code, GetParam().code) << ErrorCodeText(outcome.code);
    }
    // The entry for a file that arrived wrong, the URL for a transfer that failed.
    EXPECT_EQ(outcome.subject, outcome.failure == UpdateFailure::Download ? server.Url("/update/Data/B.bmd")
                                                                          : std::wstring(L"Data/B.bmd"));
    EXPECT_FALSE(outcome.launcherReplaced);
    ExpectStoppedAtB();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunBadDownload,
    testing::Values(BadDownload{"OtherBytesSameSize", HttpResponse::Ok("new B CONTENT"), UpdateFailure::DigestMismatch,
                                L"SHA-256 divergente. Arquivo rejeitado: Data/B.bmd"},
                    // Short of the listed size, its Content-Length honoured: the whole answer came.
                    BadDownload{"Shorter", HttpResponse::Ok("new B"), UpdateFailure::SizeMismatch,
                                L"Tamanho divergente apos download: Data/B.bmd"},
                    BadDownload{"Longer", HttpResponse::Ok("new B content, and more"), UpdateFailure::SizeMismatch,
                                L"Tamanho divergente apos download: Data/B.bmd"},
                    BadDownload{"ConnectionDiesMidBody", CutAfter("new B content", 5), UpdateFailure::Download,
                                L"Erro lendo arquivo: ", true, kAnyWindowsCode},
                    BadDownload{"Missing", HttpResponse::Status(404), UpdateFailure::Download,
                                L"Servidor HTTP retornou status 404 para http://127.0.0.1:", true, HttpStatusCode(404)},
                    BadDownload{"Unavailable", HttpResponse::Status(503), UpdateFailure::Download,
                                L"Servidor HTTP retornou status 503 para http://127.0.0.1:", true, HttpStatusCode(503)}),
    quorvel::test::CaseName());

// A file larger than any disk: the run stops before its first byte, naming the drive and what is
// missing, and asks for nothing but the manifest.
TEST_F(UpdateRun, AVolumeWithoutRoomForTheNewFilesStopsTheRunBeforeAnyDownload) {
    WriteFileBytes(client / L"Data" / L"A.bmd", "old A");
    const std::uint64_t huge = 1ull << 60;
    PublishManifest(ManifestLine("Data/A.bmd", "new A content") + "Data/Huge.bin|" + std::to_string(huge) + "|" +
                    std::string(64, 'a') + "\n");
    server.Serve("/update/Data/A.bmd", HttpResponse::Ok("new A content"));

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(outcome.failure, UpdateFailure::DiskSpace);
    const std::wstring volume = VolumeNameOf(client);
    EXPECT_EQ(outcome.subject, volume);
    const std::wstring prefix = L"Espaco insuficiente no disco " + volume + L" faltam ";
    EXPECT_TRUE(error.starts_with(prefix)) << WideToUtf8(error);
    EXPECT_TRUE(error.ends_with(L" para a atualizacao.")) << WideToUtf8(error);
    EXPECT_EQ(server.CountRequests("/update/Data/A.bmd"), 0u);
    EXPECT_EQ(server.CountRequests("/update/Data/Huge.bin"), 0u);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"A.bmd"), "old A");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

// What an operator reads of a failed run in the player's support log: the host asked and its
// answer, the manifest, the check, the disk, and the failure with its kind, subject and code. Run
// after run the log keeps to its bound.
TEST_F(UpdateRun, TheSupportLogNamesAFailedRunsCauseAndStaysWithinItsBound) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    server.Serve("/update/Data/B.bmd", HttpResponse::Ok("new B CONTENT"));
    const std::uint64_t bound = 4096;
    SupportLog supportLog(root / L"logs", {}, bound);
    UpdateRequest request = UpdateRequestOf(config);
    request.log = &supportLog;

    outcome = UpdateClient(client, request, UpdateSources{}, progress.Callback(), cancel, test::SingleAttemptOptions());
    ASSERT_EQ(outcome.failure, UpdateFailure::DigestMismatch);
    const std::string log = ReadFileBytes(supportLog.path());
    const std::string manifestUrl = WideToUtf8(server.Url("/update/manifest.txt"));
    for (const std::string& expected : std::vector<std::string>{
             "update of " + WideToUtf8(client.native()) + " from " + manifestUrl, "asked " + manifestUrl + ": answered",
          "manifest accepted from " + WideToUtf8(server.Url("/update/")) + ": 3 files", "check: 3 files listed, 3 to download",
          std::string(" bytes free, the run writes 39"),
          std::string("update failed: DigestMismatch, subject Data/B.bmd: SHA-256 divergente. Arquivo rejeitado: Data/B.bmd")}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }

    for (int run = 0; run < 30; ++run) {
        UpdateClient(client, request, UpdateSources{}, {}, cancel, test::SingleAttemptOptions());
    }
    EXPECT_LE(ReadFileBytes(supportLog.path()).size(), bound);
    EXPECT_LE(ReadFileBytes(supportLog.path().native() + L".1").size(), bound);
}

// An address written with a user name and password never takes them into the log.
TEST(RunLog, AUrlLosesItsUserNameAndPasswordAndKeepsTheRest) {
    const struct {
        const wchar_t* url;
        const char* logged;
    } cases[] = {
        {L"http://127.0.0.1:8080/update/manifest.txt", "http://127.0.0.1:8080/update/manifest.txt"},
        {L"https://jogador:segredo@atualiza.example/update/", "https://***@atualiza.example/update/"},
        {L"https://a:b@c@atualiza.example", "https://***@atualiza.example"},
        {L"http://atualiza.example/Dados/e-mail@x.bmd", "http://atualiza.example/Dados/e-mail@x.bmd"},
        {L"http://atualiza.example?to=a@b", "http://atualiza.example?to=a@b"},
        {L"not a url @ all", "not a url @ all"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogUrl(c.url), c.logged) << WideToUtf8(c.url);

    // Nor through the player's text of a failure, which names the address as written.
    const std::wstring url = L"https://jogador:segredo@atualiza.example/update/Data/x.bmd";
    const UpdateOutcome failed =
        FailedOutcomeWith(UpdateFailure::Download, L"Servidor HTTP retornou status 404 para " + url, url, HttpStatusCode(404));
    const std::string line = OutcomeLogLine(failed);
    EXPECT_EQ(line.find("segredo"), std::string::npos) << line;
    EXPECT_NE(line.find("para https://***@atualiza.example/update/Data/x.bmd"), std::string::npos) << line;
}

TEST_F(UpdateRun, AFileHeldOpenWithoutSharingStopsTheRunAndEarlierFilesStayNew) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    UniqueFile held(CreateFileW((client / L"Data" / L"B.bmd").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    ASSERT_TRUE(held);
    const bool ok = RunUpdate();
    held.reset();

    EXPECT_FALSE(ok);
    const std::wstring prefix = L"Nao foi possivel substituir Data/B.bmd: ";
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const std::wstring systemText = error.substr(prefix.size());
    EXPECT_TRUE(systemText == WindowsErrorText(ERROR_ACCESS_DENIED) ||
                systemText == WindowsErrorText(ERROR_SHARING_VIOLATION))
        << error;
    EXPECT_EQ(outcome.failure, UpdateFailure::Replace);
    EXPECT_EQ(outcome.subject, L"Data/B.bmd");
    EXPECT_TRUE(outcome.code == WindowsCode(ERROR_ACCESS_DENIED) || outcome.code == WindowsCode(ERROR_SHARING_VIOLATION))
        << ErrorCodeText(outcome.code);
    // Found before its bytes were fetched.
    EXPECT_EQ(server.CountRequests("/update/Data/B.bmd"), 0u);
    ExpectStoppedAtB();
}

// The download file itself cannot be written: the run names it, with the system's code for why
// (a file held open elsewhere, not a made-up "access denied").
TEST_F(UpdateRun, ADownloadFileThatCannotBeWrittenEndsTheRunWithTheSystemsCode) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    const fs::path temporary = (client / L"Data/B.bmd").native() + L".quorvel.tmp";
    WriteFileBytes(temporary, "held by another program");
    UniqueFile held(CreateFileW(temporary.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const bool ok = RunUpdate();
    held.reset();
    fs::remove(temporary);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, L"Nao foi possivel gravar: " + temporary.native());
    EXPECT_EQ(outcome.failure, UpdateFailure::Write);
    EXPECT_EQ(outcome.subject, temporary.native());
    EXPECT_EQ(outcome.code, WindowsCode(ERROR_SHARING_VIOLATION));
    ExpectStoppedAtB();
}

// Wine maps Z: to the Unix root, and /dev/full refuses every write as a full volume does: the
// run's failure is then the full disk, with the system's own code, not a write fault.
TEST(UpdateOutcome, AWriteThatFindsTheVolumeFullIsTheDiskSpaceFailure) {
    FileSink sink(L"Z:\\dev\\full");
    DWORD code = 0;
    ASSERT_TRUE(sink.Begin(0, code));
    const std::string block(64 * 1024, 'x');
    TransferFailure failure;
    failure.step = TransferStep::Sink;
    ASSERT_FALSE(sink.Write(block.data(), block.size(), code));
    failure.code = code;

    const UpdateOutcome outcome = TransferFailedOutcome(L"http://127.0.0.1/update/Data/B.bmd", L"Data/B.bmd", sink, failure);
    EXPECT_EQ(outcome.failure, UpdateFailure::DiskSpace);
    EXPECT_EQ(outcome.message, L"Disco cheio: nao foi possivel gravar Data/B.bmd.");
    EXPECT_EQ(outcome.subject, VolumeNameOf(L"Z:\\dev"));
    EXPECT_TRUE(outcome.code == WindowsCode(ERROR_DISK_FULL) || outcome.code == WindowsCode(ERROR_HANDLE_DISK_FULL))
        << ErrorCodeText(outcome.code);
}

TEST_F(UpdateRun, AFolderNamedLikeAListedFileIsReportedNotReplaced) {
    WriteFileBytes(client / L"Main.exe" / L"inside.txt", "keep me");
    PublishManifest(ManifestLine("Main.exe", "game"));
    server.Serve("/update/Main.exe", HttpResponse::Ok("game"));

    EXPECT_FALSE(RunUpdate());
    EXPECT_TRUE(error.starts_with(L"Nao foi possivel substituir Main.exe: ")) << error;
    EXPECT_EQ(ReadFileBytes(client / L"Main.exe" / L"inside.txt"), "keep me");
    EXPECT_TRUE(test::TemporaryFilesBelow(root.path()).empty());
}

TEST_F(UpdateRun, CancellationDuringTheCheckPhaseDownloadsNothing) {
    PublishThreeOutdatedFiles();
    // The manifest ends only when the connection closes, and the flag is raised just before
    // that, after a pause in which the client has read the whole body: the run sees the flag at
    // its first file check. (Seen any earlier, the outcome below would be the same.)
    HttpResponse manifest = HttpResponse::Ok(ManifestLine("Data/A.bmd", "new A content") +
                                             ManifestLine("Data/B.bmd", "new B content"));
    manifest.closeDelimited = true;
    manifest.linger = std::chrono::milliseconds(300);
    manifest.beforeClose = [this] { cancel.Set(); };
    server.Serve("/update/manifest.txt", manifest);
    const test::TreeSnapshot before = test::SnapshotTree(root.path());

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_EQ(progress.Percents(), (std::vector<int>{0}));
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}));
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

TEST_F(UpdateRun, CancellationDuringADownloadKeepsTheOldFile) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    HttpResponse b = HttpResponse::Ok("new B content");
    b.onRequest = [this] { cancel.Set(); };
    server.Serve("/update/Data/B.bmd", b);

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Atualizacao cancelada.");
    EXPECT_EQ(outcome.failure, UpdateFailure::Cancelled);
    ExpectStoppedAtB();
}

struct ThrownInRun {
    const char* name;
    std::function<void()> raise;
    DWORD code;  // 0: none known
};

void PrintTo(const ThrownInRun& value, std::ostream* out) { *out << value.name; }

class UpdateRunThrowing : public UpdateRun, public testing::WithParamInterface<ThrownInRun> {};

// Whatever throws inside the run ends it as an ordinary failure that keeps the exception's code:
// the launcher's own system_error throws (a failed CreateEventW) and the filesystem library's
// read with their meaning, not as an unknown error.
TEST_P(UpdateRunThrowing, BecomesAFailureWithTheExceptionsCode) {
    PublishThreeOutdatedFiles();
    DownloadOneAtATime();
    UpdateProgressCallback throwing = [this](const UpdateProgress& report) {
        progress.reports.push_back(report);
        if (report.message == L"Atualizando: Data/B.bmd") GetParam().raise();
    };
    EXPECT_FALSE(RunUpdate(throwing));
    const DWORD code = GetParam().code;
    EXPECT_EQ(error, L"Falha na atualizacao: " + (code != 0 ? WindowsErrorText(code) : L"Erro desconhecido"));
    EXPECT_EQ(outcome.failure, UpdateFailure::Unexpected);
    EXPECT_EQ(outcome.code, WindowsCode(code)) << ErrorCodeText(outcome.code);
    EXPECT_EQ(server.CountRequests("/update/Data/B.bmd"), 0u);
    ExpectStoppedAtB();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunThrowing,
    testing::Values(ThrownInRun{"BadAlloc", [] { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY},
                    ThrownInRun{"SystemErrorOfTheSystem",
                                [] {
                                    throw std::system_error(static_cast<int>(ERROR_NO_SYSTEM_RESOURCES),
                                                            std::system_category(), "CreateEventW");
                                },
                                ERROR_NO_SYSTEM_RESOURCES},
                    ThrownInRun{"FilesystemErrorOfAFullDisk",
                                [] {
                                    throw fs::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device));
                                },
                                ERROR_DISK_FULL},
                    ThrownInRun{"RuntimeError", [] { throw std::runtime_error("x"); }, 0}),
    quorvel::test::CaseName());

TEST_F(UpdateRun, AManifestTooLargeForMemoryIsAnOrdinaryFailure) {
    server.Serve("/update/manifest.txt", HttpResponse::Ok(std::string(test::kSqueezedAllocationBytes, '#')));
    bool ok = true;
    {
        test::AddressSpaceSqueeze squeeze;
        ok = RunUpdate();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, L"Erro lendo resposta: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY));
}

// Every manifest path below would be served with valid bytes if the run asked for it; the run
// must refuse the manifest and leave the whole tree, inside and above the client, as it was.
class UpdateRunHostilePath : public UpdateRun, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(UpdateRunHostilePath, IsRefusedAndNothingIsWrittenAnywhere) {
    const std::wstring path = GetParam();
    WriteFileBytes(client / L"Main.exe", "old game");
    PublishManifest(ManifestLine("Main.exe", "payload") + ManifestLine(WideToUtf8(path), "payload"));
    server.ServeDefault(HttpResponse::Ok("payload"));
    const test::TreeSnapshot before = test::SnapshotTree(root.path());

    EXPECT_FALSE(RunUpdate());
    EXPECT_EQ(error, L"Caminho inseguro no manifesto: " + path + (path.empty() ? L"" : L" ") + L"(linha 2)");
    EXPECT_EQ(server.RequestedTargets(), (std::vector<std::string>{"/update/manifest.txt"}));
    EXPECT_EQ(test::SnapshotTree(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunHostilePath,
                         testing::Values(L"../escaped.bmd", L"Data/../../escaped.bmd", L"..\\escaped.bmd",
                                         L"Data\\..\\..\\..\\escaped.bmd", L"/escaped.bmd", L"\\escaped.bmd",
                                         L"C:escaped.bmd", L"C:\\escaped.bmd", L"Z:\\tmp\\escaped.bmd",
                                         L"\\\\?\\C:\\escaped.bmd", L"\\\\localhost\\C$\\escaped.bmd",
                                         L".../escaped.bmd", L"Data\\...\\...\\escaped.bmd", L"CON", L"Data/NUL",
                                         L"..", L".", L"./", L""));

// Every spelling built from the elements below, one or two deep, with and without a file name
// after them, goes through a real run. Whatever the parser lets through is downloaded and
// renamed into place; nothing may appear outside the client folder.
TEST_F(UpdateRun, NoSpellingOfAPathWritesOutsideTheClientFolder) {
    const std::vector<std::wstring> elements = {L"..", L".", L"", L" ", L". ", L".. ", L"...", L"a.", L"a ", L"CON"};
    std::vector<std::wstring> paths;
    for (const auto& first : elements) {
        paths.push_back(first);
        for (const auto& second : elements) paths.push_back(first + L"\\" + second);
    }
    for (std::size_t i = 0, count = paths.size(); i < count; ++i) {
        paths.push_back(paths[i] + (i % 2 == 0 ? L"\\f.bmd" : L"/f.bmd"));
    }
    server.ServeDefault(HttpResponse::Ok("payload"));

    for (const auto& path : paths) {
        PublishManifest(ManifestLine(WideToUtf8(path), "payload"));
        error.clear();
        if (!RunUpdate() && !error.starts_with(L"Caminho inseguro no manifesto: ")) {
            // Accepted, but the file system refused the name: also fine, as long as it stays inside.
            EXPECT_FALSE(error.empty());
        }
    }

    // Walked verbatim: the run may legitimately have made names like ". " inside the client.
    const std::wstring verbatimClient = test::VerbatimPath(client);
    for (const std::wstring& found : test::ListTreeVerbatim(root.path())) {
        const bool insideClient = found.rfind(verbatimClient + L"\\", 0) == 0;
        const bool clientOrItsParent = found == verbatimClient || found == test::VerbatimPath(client.parent_path());
        EXPECT_TRUE(insideClient || clientOrItsParent) << "written outside: " << WideToUtf8(found);
    }
}

}  // namespace
}  // namespace quorvel
