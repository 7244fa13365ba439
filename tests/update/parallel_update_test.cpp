// Several downloads at a time: a run with ParallelDownloads above 1 must end where a run of one file
// after the other ends, over real TLS (nginx), with slow files still in flight when another fails or
// the run is cancelled.
#include "update/client_updater.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "support/case_name.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "util/stop_signal.h"
#include "util/text.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using test::ManifestLine;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

constexpr int kParallel = 6;

// Files below "slow/" come at 96 KiB a second, so a file of that size is still arriving a second
// after its request.
constexpr std::size_t kSlowFileBytes = 96 * 1024;
const char* const kSlowLocation = "location /update/slow/ { limit_rate 96k; }";

enum class Local { Missing, Old, Current };

struct ListedFile {
    std::string path;  // manifest path, UTF-8
    std::string content;
    Local local = Local::Missing;
};

std::string Bytes(std::size_t size, char fill) { return std::string(size, fill); }

// Appending instead of "literal" + text keeps GCC 12's -Wrestrict false positive away.
std::string Numbered(std::string stem, int number, const char* extension) {
    stem += std::to_string(number);
    stem += extension;
    return stem;
}
std::string OldContent(const std::string& path) { return "old " + path; }

struct Scenario {
    const char* name;
    std::vector<ListedFile> files;  // in manifest order
    // Served with other bytes and another length than listed.
    std::string failing;
    // The caller raises its cancel flag when this file's download is reported.
    std::string cancelAt;
};
void PrintTo(const Scenario& value, std::ostream* out) { *out << value.name; }

struct RunResult {
    bool ok = false;
    std::wstring error;
    std::map<std::string, std::string> client;  // listed path -> content ("<missing>" when absent)
    std::string unlisted;
    std::vector<fs::path> temporaryFiles;
    std::vector<std::string> requested;
    test::ProgressLog progress;
};

const char* const kMissing = "<missing>";

// Contents of up to hundreds of KiB: a failure names their sizes and beginnings only.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual.size() << " bytes \"" << actual.substr(0, 24) << "...\", expected "
                                       << expected.size() << " bytes \"" << expected.substr(0, 24) << "...\"";
}

fs::path PathIn(const fs::path& root, const std::string& path) { return root / Utf8ToWide(path); }

RunResult RunScenario(const Scenario& scenario, int parallel, bool withFaults = true) {
    TempDir root;
    const fs::path client = root / L"Cliente";
    const fs::path site = root / L"site";
    std::string manifest;
    for (const ListedFile& file : scenario.files) {
        manifest += ManifestLine(file.path, file.content);
        const bool failing = withFaults && file.path == scenario.failing;
        WriteFileBytes(PathIn(site / L"update", file.path), failing ? file.content + " and more" : file.content);
        if (file.local == Local::Old) WriteFileBytes(PathIn(client, file.path), OldContent(file.path));
        if (file.local == Local::Current) WriteFileBytes(PathIn(client, file.path), file.content);
    }
    WriteFileBytes(site / L"update" / L"manifest.txt", manifest);
    WriteFileBytes(client / L"LauncherOption.ini", "[Update]\r\nParallelDownloads=6\r\n");

    RunResult result;
    test::TlsSite tls(site, test::TlsSite::Options{kSlowLocation});
    if (!tls.ok()) return result;
    LauncherConfig config;
    config.baseUrl = tls.Url(L"/update/");
    config.parallelDownloads = parallel;
    StopSignal cancel;
    const std::wstring cancelMessage = L"Atualizando: " + Utf8ToWide(scenario.cancelAt);
    const UpdateProgressCallback record = result.progress.Callback();
    const UpdateProgressCallback callback = [&](const UpdateProgress& report) {
        record(report);
        if (withFaults && !scenario.cancelAt.empty() && report.message == cancelMessage) cancel.Set();
    };
    result.ok = test::RunUpdate(client, config, callback, cancel, result.error);

    for (const ListedFile& file : scenario.files) {
        const fs::path local = PathIn(client, file.path);
        result.client[file.path] = fs::exists(local) ? ReadFileBytes(local) : kMissing;
    }
    result.unlisted = ReadFileBytes(client / L"LauncherOption.ini");
    result.temporaryFiles = test::TemporaryFilesBelow(root.path());
    tls.Stop();
    result.requested = tls.RequestedTargets();
    return result;
}

// The "Atualizando: " lines in the order the downloads started.
std::vector<std::wstring> StartedPaths(const test::ProgressLog& progress) {
    std::vector<std::wstring> paths;
    for (const UpdateProgress& report : progress.StartReports()) paths.push_back(report.message.substr(13));
    return paths;
}

std::vector<std::wstring> OutdatedPaths(const Scenario& scenario) {
    std::vector<std::wstring> paths;
    for (const ListedFile& file : scenario.files) {
        if (file.local != Local::Current) paths.push_back(Utf8ToWide(file.path));
    }
    return paths;
}

std::string RequestTarget(const std::string& path) {
    std::string target = "/update/";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
            target += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            target += '%';
            target += kHex[c >> 4];
            target += kHex[c & 0x0F];
        }
    }
    return target;
}

class ParallelUpdate : public testing::TestWithParam<Scenario> {};

TEST_P(ParallelUpdate, EndsWhereARunOfOneFileAfterTheOtherEnds) {
    const Scenario& scenario = GetParam();
    const RunResult sequential = RunScenario(scenario, 1);
    const RunResult parallel = RunScenario(scenario, kParallel);
    const bool expectSuccess = scenario.failing.empty() && scenario.cancelAt.empty();

    for (const RunResult* run : {&sequential, &parallel}) {
        const char* which = run == &sequential ? "sequential" : "parallel";
        SCOPED_TRACE(which);
        EXPECT_EQ(run->ok, expectSuccess) << WideToUtf8(run->error);
        EXPECT_TRUE(run->temporaryFiles.empty()) << "a download file was left behind";
        EXPECT_EQ(run->unlisted, "[Update]\r\nParallelDownloads=6\r\n");
        for (const ListedFile& file : scenario.files) {
            const std::string& now = run->client.at(file.path);
            const std::string before = file.local == Local::Missing ? kMissing
                                       : file.local == Local::Old   ? OldContent(file.path)
                                                                    : file.content;
            EXPECT_TRUE(now == before || now == file.content) << file.path << " is neither its old nor its new version";
            if (expectSuccess) {
                EXPECT_TRUE(SameBytes(now, file.content)) << file.path;
            }
            if (file.path == scenario.failing || file.path == scenario.cancelAt) {
                EXPECT_TRUE(SameBytes(now, before)) << file.path;
            }
        }

        // Every file at most once, and only files that needed it.
        std::multiset<std::string> asked(run->requested.begin() + 1, run->requested.end());
        for (const ListedFile& file : scenario.files) {
            const std::size_t times = asked.count(RequestTarget(file.path));
            EXPECT_LE(times, 1u) << file.path;
            if (file.local == Local::Current) {
                EXPECT_EQ(times, 0u) << file.path;
            }
            if (expectSuccess && file.local != Local::Current) {
                EXPECT_EQ(times, 1u) << file.path;
            }
        }

        // Downloads are reported as they start, in manifest order; the bar never goes back.
        const std::vector<std::wstring> started = StartedPaths(run->progress);
        const std::vector<std::wstring> outdated = OutdatedPaths(scenario);
        ASSERT_LE(started.size(), outdated.size());
        EXPECT_TRUE(std::equal(started.begin(), started.end(), outdated.begin()));
        if (expectSuccess) {
            EXPECT_EQ(started.size(), outdated.size());
            EXPECT_TRUE(run->progress.EndsAtOneHundredOnceNeverGoingBack());
        } else {
            const std::vector<int> percents = run->progress.Percents();
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            EXPECT_LT(percents.back(), 100);
        }
    }
    EXPECT_EQ(parallel.error, sequential.error);
    if (expectSuccess) {
        EXPECT_TRUE(parallel.client == sequential.client) << "the client folders differ";
    }
    if (!scenario.failing.empty()) {
        EXPECT_EQ(sequential.error, L"Tamanho divergente apos download: " + Utf8ToWide(scenario.failing));
    }
    if (!scenario.cancelAt.empty()) {
        EXPECT_EQ(sequential.error, L"Atualizacao cancelada.");
    }

    if (!expectSuccess) {
        // Nothing starts after the failure or the cancel: one after the other, no later file is
        // asked for; in parallel, none of the files that were waiting for a free slot. The slow
        // files in flight were cancelled and keep their old version.
        const std::size_t stop = static_cast<std::size_t>(
            std::find_if(scenario.files.begin(), scenario.files.end(),
                         [&](const ListedFile& file) {
                             return file.path == scenario.failing || file.path == scenario.cancelAt;
                         }) -
            scenario.files.begin());
        for (std::size_t i = stop + 1; i < scenario.files.size(); ++i) {
            const std::string target = RequestTarget(scenario.files[i].path);
            EXPECT_EQ(std::count(sequential.requested.begin(), sequential.requested.end(), target), 0) << target;
            if (i >= kParallel || !scenario.cancelAt.empty()) {
                EXPECT_EQ(std::count(parallel.requested.begin(), parallel.requested.end(), target), 0) << target;
            }
        }
        for (const ListedFile& file : scenario.files) {
            if (file.path.rfind("slow/", 0) != 0) continue;
            const std::string before = file.local == Local::Missing ? kMissing : OldContent(file.path);
            EXPECT_TRUE(SameBytes(parallel.client.at(file.path), before)) << file.path << " was not cancelled in flight";
        }
        // The next run, once the fault is gone, brings everything up to date.
        const RunResult again = RunScenario(scenario, kParallel, false);
        EXPECT_TRUE(again.ok) << WideToUtf8(again.error);
        for (const ListedFile& file : scenario.files) {
            EXPECT_TRUE(SameBytes(again.client.at(file.path), file.content));
        }
    }
}

std::vector<ListedFile> MixedFiles(Local local) {
    std::vector<ListedFile> files = {
        {"Main.exe", "MZ" + Bytes(3000, 'm')},
        {"Data/Local/Text File.bmd", Bytes(300 * 1024, 't')},
        {"Data/Local/Vazio.bmd", ""},
        {"Dados/Ma\xC3\xA7\xC3\xA3 Verde.bmd", "uma ma\xC3\xA7\xC3\xA3"},
    };
    for (int i = 0; i < 10; ++i) {
        files.push_back({Numbered("Data/Item/Item", i, ".bmd"), Bytes(1000 + 7919 * i, char('a' + i))});
    }
    for (ListedFile& file : files) file.local = local;
    return files;
}

std::vector<ListedFile> SomeCurrent() {
    std::vector<ListedFile> files = MixedFiles(Local::Old);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % 3 == 0) files[i].local = Local::Current;
        if (i % 3 == 1) files[i].local = Local::Missing;
    }
    return files;
}

// Two slow files ahead of the third, and more slow ones after it: when the third ends, five others
// are in flight and four wait their turn.
std::vector<ListedFile> SlowAroundTheThird() {
    std::vector<ListedFile> files;
    for (int i = 0; i < 10; ++i) {
        const bool fast = i == 2;
        const std::string name = Numbered(fast ? "Data/Rapido" : "slow/Lento", i, ".bmd");
        files.push_back({name, fast ? std::string("conteudo novo") : Bytes(kSlowFileBytes, char('k' + i)),
                         i % 2 == 0 ? Local::Old : Local::Missing});
    }
    return files;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelUpdate,
    testing::Values(Scenario{"AllNew", MixedFiles(Local::Missing), "", ""},
                    Scenario{"SomeCurrent", SomeCurrent(), "", ""},
                    Scenario{"OneFailsWithOthersInFlight", SlowAroundTheThird(), "Data/Rapido2.bmd", ""},
                    Scenario{"CancelledMidRun", SlowAroundTheThird(), "", "Data/Rapido2.bmd"}),
    quorvel::test::CaseName());

// A file that takes three seconds to arrive: the bar moves with its bytes, and once a second of
// transfer has been measured the reports carry the speed and the time left.
TEST(DownloadProgress, TheBarFollowsTheBytesOfAFileAndTheSpeedIsShown) {
    Scenario scenario{"OneSlowFile", {{"Main.exe", "MZ"}, {"slow/Grande.bmd", Bytes(3 * kSlowFileBytes, 'g')}}, "", ""};
    const RunResult run = RunScenario(scenario, kParallel);
    ASSERT_TRUE(run.ok) << WideToUtf8(run.error);
    EXPECT_TRUE(run.progress.EndsAtOneHundredOnceNeverGoingBack());

    const std::wregex detailPattern(L"[0-9]+(,[0-9])? (KB|MB)/s(, faltam? [0-9]+ (s|min))?");
    std::set<int> percentsWhileArriving;
    std::size_t withDetail = 0;
    for (const UpdateProgress& report : run.progress.reports) {
        if (report.message != L"Atualizando: slow/Grande.bmd" || report.percent == 100) continue;
        percentsWhileArriving.insert(report.percent);
        if (report.detail.empty()) continue;
        ++withDetail;
        EXPECT_TRUE(std::regex_match(report.detail, detailPattern)) << WideToUtf8(report.detail);
    }
    EXPECT_GE(percentsWhileArriving.size(), 3u) << "the bar stood still while the file arrived";
    EXPECT_GE(withDetail, 2u);
    EXPECT_LE(run.progress.reports.size(), 100u) << "about four reports a second, not one per chunk";
}

// With one download at a time the requests go out exactly as they always did: manifest order, one
// after the other, each file once.
TEST(ParallelUpdateSetting, OneDownloadAtATimeKeepsTheManifestOrderOfRequests) {
    TempDir root;
    const fs::path client = root / L"Cliente";
    test::HttpTestServer server;
    std::string manifest;
    std::vector<std::string> expected = {"/update/manifest.txt"};
    for (int i = 0; i < 12; ++i) {
        const std::string path = Numbered("Data/F", (i * 7) % 12, ".bmd");
        const std::string content = Bytes(100 + i, 'f');
        manifest += ManifestLine(path, content);
        server.Serve("/update/" + path, test::HttpResponse::Ok(content));
        if (i % 4 == 3) {
            WriteFileBytes(PathIn(client, path), content);  // current: never asked for
        } else {
            expected.push_back("/update/" + path);
        }
    }
    server.Serve("/update/manifest.txt", test::HttpResponse::Ok(manifest));
    LauncherConfig config;
    config.baseUrl = server.Url("/update/");
    config.parallelDownloads = 1;
    test::ProgressLog progress;
    const StopSignal cancel;
    std::wstring error;
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << WideToUtf8(error);
    EXPECT_EQ(server.RequestedTargets(), expected);
    EXPECT_TRUE(progress.EndsAtOneHundredOnceNeverGoingBack());
}

// Local files of 32 MiB take the check phase well past a quarter of a second even on four threads.
TEST(CheckPhaseReports, CountCheckedFilesAFewTimesASecond) {
    TempDir root;
    const fs::path client = root / L"Cliente";
    const std::string big = Bytes(32u << 20, 'q');
    const std::string line = Numbered("|", static_cast<int>(big.size()), "|") + test::Sha256Hex(big) + "\n";
    std::string manifest;
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = Numbered("Data/Grande", i, ".bmd");
        manifest += path + line;
        WriteFileBytes(PathIn(client, path), big);
    }
    test::HttpTestServer server;
    server.Serve("/update/manifest.txt", test::HttpResponse::Ok(manifest));
    LauncherConfig config;
    config.baseUrl = server.Url("/update/");
    test::ProgressLog progress;
    const StopSignal cancel;
    std::wstring error;
    ASSERT_TRUE(test::RunUpdate(client, config, progress.Callback(), cancel, error)) << WideToUtf8(error);

    const auto& reports = progress.reports;
    ASSERT_GE(reports.size(), 3u) << "no count while checking";
    EXPECT_EQ(reports.front().message, L"Baixando manifesto de atualizacao...");
    EXPECT_EQ(reports.back().message, L"Cliente atualizado. Pronto para jogar.");
    const std::wstring prefix = L"Verificando arquivos... (";
    const std::wstring suffix = L" de " + std::to_wstring(kFiles) + L")";
    int lastCount = -1;
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        const std::wstring& text = reports[i].message;
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << WideToUtf8(text);
        ASSERT_GT(text.size(), prefix.size() + suffix.size());
        ASSERT_EQ(text.substr(text.size() - suffix.size()), suffix) << WideToUtf8(text);
        const int count = std::stoi(text.substr(prefix.size()));
        EXPECT_GE(count, lastCount) << "the count never goes back";
        EXPECT_LE(count, kFiles);
        lastCount = count;
        EXPECT_EQ(reports[i].percent, 0);
    }
    // A count at least every second from the manifest to the end, and no flood: wide margins for a
    // busy machine (where a quarter-second tick has been seen to come 0.54 s late) on both sides of
    // the quarter second between counts.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const auto gap = progress.times[i] - progress.times[i - 1];
        EXPECT_LE(gap, std::chrono::seconds(1)) << "report " << i;
        if (i + 1 < reports.size() && i > 1) {
            EXPECT_GE(gap, std::chrono::milliseconds(50)) << "report " << i;
        }
    }
}


// One local file listed three times, in two spellings: the downloads share one download file, so
// they must come one after the other even with free slots, and the file ends verified.
TEST(ParallelUpdateSameFile, DownloadsOfOneFileNeverOverlap) {
    const std::string content = Bytes(kSlowFileBytes, 'd');
    Scenario scenario{"SameFile",
                      {{"slow/Dup.bmd", content},
                       {"Data/Outro.bmd", "outro"},
                       {"slow\\Dup.bmd", content},
                       {"slow/Dup.bmd", content}},
                      "",
                      ""};
    const RunResult run = RunScenario(scenario, kParallel);
    EXPECT_TRUE(run.ok) << WideToUtf8(run.error);
    EXPECT_TRUE(SameBytes(run.client.at("slow/Dup.bmd"), content));
    EXPECT_EQ(run.client.at("Data/Outro.bmd"), "outro");
    EXPECT_TRUE(run.temporaryFiles.empty());
    // Lines that agree name one entry: the file comes once.
    EXPECT_EQ(std::count(run.requested.begin(), run.requested.end(), "/update/slow/Dup.bmd"), 1);
}

}  // namespace
}  // namespace quorvel
