// Replacing a file by its verified download, the launcher's own running exe included: real files in a
// temporary folder, and a really running copy of the test game standing in for the launcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "update/file_replacement.h"
#include "util/handles.h"

#ifndef QUORVEL_TEST_GAME_EXE
#error "QUORVEL_TEST_GAME_EXE names the test game fixture"
#endif

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kReplaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

fs::path OldImage(const fs::path& exe) { return exe.native() + kOldLauncherSuffix; }

// A copy of the test game, started from `exe`, so that Windows treats the file as a running image.
class RunningCopy {
public:
    explicit RunningCopy(const fs::path& exe) : record_(exe.native() + L".record") {
        fs::copy_file(QUORVEL_TEST_GAME_EXE, exe, fs::copy_options::overwrite_existing);
        process_ = Start(exe, record_);
    }
    ~RunningCopy() { End(); }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    bool Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    void End() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
        process_.reset();
    }

    // Starts `exe` and waits until it has written its run record; null when it does not start.
    static UniqueProcess Start(const fs::path& exe, const fs::path& record) {
        std::error_code ignored;
        fs::remove(record, ignored);
        std::wstring commandLine =
            L"\"" + exe.wstring() + L"\" --lifetime-ms=60000 --title=ReplacementTest --record=" + record.wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return UniqueProcess();
        }
        const UniqueThread thread(process.hThread);
        UniqueProcess started(process.hProcess);
        if (!test::WaitFor([&] { return fs::exists(record); }, std::chrono::seconds(6), std::chrono::milliseconds(20))) {
            TerminateProcess(started.get(), 1);
            return UniqueProcess();
        }
        return started;
    }

private:
    fs::path record_;
    UniqueProcess process_;
};

// Whether the file at `exe` starts as a program: it is started and ended again.
bool Starts(const fs::path& exe) {
    const fs::path record = exe.native() + L".check.record";
    const UniqueProcess process = RunningCopy::Start(exe, record);
    if (!process) return false;
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
    std::error_code ignored;
    fs::remove(record, ignored);
    return true;
}

TEST(FileReplacement, IsSameFullPath_ComparesFullPathsWithLetterCaseIgnored) {
    const fs::path here = fs::current_path();
    const struct {
        fs::path a;
        fs::path b;
        bool same;
    } cases[] = {
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", true},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"c:\\JOGOS\\quorvel\\quorvellauncher.EXE", true},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:/Jogos/Quorvel/QuorvelLauncher.exe", true},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:\\Jogos\\Quorvel\\.\\Data\\..\\QuorvelLauncher.exe", true},
        {here / L"QuorvelLauncher.exe", L"QuorvelLauncher.exe", true},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:\\Jogos\\Outro\\QuorvelLauncher.exe", false},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe.quorvel.tmp", false},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"C:\\Jogos\\Quorvel\\Main.exe", false},
        {L"C:\\Jogos\\Quorvel\\QuorvelLauncher.exe", L"", false},
        {L"", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameFullPath(c.a, c.b), c.same) << c.a.string() << " / " << c.b.string();
        EXPECT_EQ(IsSameFullPath(c.b, c.a), c.same) << c.b.string() << " / " << c.a.string();
    }
}

TEST(FileReplacement, AnyOtherTarget_IsReplacedInPlaceWithoutAnOldCopy) {
    TempDir dir;
    const fs::path exe = dir / L"QuorvelLauncher.exe";
    WriteFileBytes(exe, "launcher");
    for (const bool targetExists : {true, false}) {
        const fs::path target = dir / L"Main.exe";
        const fs::path download = dir / L"Main.exe.quorvel.tmp";
        std::error_code ignored;
        fs::remove(target, ignored);
        if (targetExists) WriteFileBytes(target, "old game");
        WriteFileBytes(download, "new game");

        const ReplacementResult result = ReplaceWithDownload(download, target, exe);

        EXPECT_TRUE(result.ok) << targetExists;
        EXPECT_FALSE(result.replacedRunningExe);
        EXPECT_EQ(ReadFileBytes(target), "new game");
        EXPECT_FALSE(fs::exists(download));
        EXPECT_FALSE(fs::exists(OldImage(target)));
        EXPECT_EQ(ReadFileBytes(exe), "launcher");
    }
}

TEST(FileReplacement, RunningExe_MovesAsideAndTheDownloadTakesItsName) {
    TempDir dir;
    const fs::path exe = dir / L"QuorvelLauncher.exe";
    WriteFileBytes(OldImage(exe), "a leftover of an older update");
    RunningCopy running(exe);
    ASSERT_TRUE(running.Running());
    const std::string image = ReadFileBytes(exe);

    // What the platform does with a plain replace, and why the exe needs more.
    const fs::path probe = dir / L"probe.bin";
    WriteFileBytes(probe, "probe");
    ASSERT_FALSE(MoveFileExW(probe.c_str(), exe.c_str(), kReplaceFlags)) << "a running image cannot be overwritten";
    EXPECT_EQ(ReadFileBytes(exe), image);

    // The exe is spelled as the manifest spells it, the running one as the system does.
    const fs::path download = dir / L"QuorvelLauncher.exe.quorvel.tmp";
    const std::string newVersion = image + "new launcher version";
    WriteFileBytes(download, newVersion);
    const ReplacementResult result = ReplaceWithDownload(download, dir / L"quorvellauncher.EXE", exe);

    ASSERT_TRUE(result.ok) << result.errorCode;
    EXPECT_TRUE(result.replacedRunningExe);
    EXPECT_EQ(ReadFileBytes(exe), newVersion);
    EXPECT_EQ(ReadFileBytes(OldImage(exe)), image) << "the older leftover gave way to the running image";
    EXPECT_FALSE(fs::exists(download));
    EXPECT_TRUE(running.Running());
    EXPECT_TRUE(Starts(exe)) << "the new version starts";

    // A second release while the same process still runs: its image already lies aside.
    const std::string third = image + "third version";
    WriteFileBytes(download, third);
    const ReplacementResult again = ReplaceWithDownload(download, exe, exe);
    ASSERT_TRUE(again.ok) << again.errorCode;
    EXPECT_TRUE(again.replacedRunningExe);
    EXPECT_EQ(ReadFileBytes(exe), third);
    EXPECT_FALSE(fs::exists(download));
    EXPECT_TRUE(running.Running());

    // Once the old process has ended, the next start removes the old image.
    running.End();
    RemoveOldLauncherImage(exe);
    EXPECT_FALSE(fs::exists(OldImage(exe)));
    EXPECT_EQ(ReadFileBytes(exe), third);
}

TEST(FileReplacement, RunningExe_AFailedMoveLeavesTheOldExeUnderItsName) {
    struct Case {
        const char* name;
        // Prepares the download (or its absence) and the folder; returns what undoes the preparation.
        std::function<std::function<void()>(const fs::path& download, const fs::path& exe)> prepare;
    };
    const Case cases[] = {
        {"download held open without delete sharing",
         [](const fs::path& download, const fs::path&) -> std::function<void()> {
             WriteFileBytes(download, "new version");
             auto held = std::make_shared<UniqueFile>(CreateFileW(download.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
             EXPECT_TRUE(*held);
             return [held] { held->reset(); };
         }},
        {"download missing", [](const fs::path&, const fs::path&) -> std::function<void()> { return [] {}; }},
        {"old image name taken by a folder",
         [](const fs::path& download, const fs::path& exe) -> std::function<void()> {
             WriteFileBytes(download, "new version");
             fs::create_directories(OldImage(exe) / L"inside");
             return [] {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path exe = dir / L"QuorvelLauncher.exe";
        const fs::path download = dir / L"QuorvelLauncher.exe.quorvel.tmp";
        RunningCopy running(exe);
        ASSERT_TRUE(running.Running());
        const std::string image = ReadFileBytes(exe);
        const bool downloadMade = c.name != std::string("download missing");
        const std::function<void()> undo = c.prepare(download, exe);

        const ReplacementResult result = ReplaceWithDownload(download, exe, exe);
        undo();

        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.errorCode, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(ReadFileBytes(exe), image);
        EXPECT_EQ(fs::exists(download), downloadMade) << "the download is the caller's to remove";
        EXPECT_FALSE(fs::is_regular_file(OldImage(exe)));
        EXPECT_TRUE(running.Running());
        running.End();
        EXPECT_TRUE(Starts(exe)) << "the folder still has a launcher that starts";
    }
}

TEST(FileReplacement, RemoveOldLauncherImage_DeletesTheLeftoverAndNothingElse) {
    TempDir dir;
    const fs::path exe = dir / L"QuorvelLauncher.exe";
    WriteFileBytes(exe, "launcher");
    WriteFileBytes(OldImage(exe), "old launcher");
    WriteFileBytes(dir / L"QuorvelLauncher.exe.quorvel.tmp", "download");
    WriteFileBytes(dir / L"Main.exe.quorvel.old", "not the launcher's");

    RemoveOldLauncherImage(exe);
    EXPECT_FALSE(fs::exists(OldImage(exe)));
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(dir / L"QuorvelLauncher.exe.quorvel.tmp"));
    EXPECT_TRUE(fs::exists(dir / L"Main.exe.quorvel.old"));

    // Nothing to remove, or no exe known: nothing happens.
    RemoveOldLauncherImage(exe);
    RemoveOldLauncherImage(fs::path());
    EXPECT_TRUE(fs::exists(exe));
}

TEST(FileReplacement, RemoveOldLauncherImage_LeavesAnImageThatStillRuns) {
    TempDir dir;
    const fs::path exe = dir / L"QuorvelLauncher.exe";
    RunningCopy running(OldImage(exe));
    ASSERT_TRUE(running.Running());
    WriteFileBytes(exe, "new launcher");

    RemoveOldLauncherImage(exe);
    EXPECT_TRUE(fs::exists(OldImage(exe))) << "an image in use cannot be deleted";
    EXPECT_TRUE(running.Running());
    running.End();
    RemoveOldLauncherImage(exe);
    EXPECT_FALSE(fs::exists(OldImage(exe)));
    EXPECT_EQ(ReadFileBytes(exe), "new launcher");
}

}  // namespace
}  // namespace quorvel::test
