// The file sink on the real file system: what it writes and hashes, and the system's own code for
// each way a download file can fail, from a target held open to a disk that is full.
#include "net/transfer_sinks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/temp_dir.h"
#include "util/handles.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(FileSink, WritesAndHashesWhatItReceivesAndStartsOverOnBeginAtZero) {
    TempDir dir;
    const fs::path target = dir / L"sub" / L"folder" / L"file.bin";
    FileSink sink(target);
    DWORD code = 0;
    ASSERT_TRUE(sink.Begin(0, code));
    ASSERT_TRUE(sink.Write("stale bytes", 11, code));
    // A transfer that starts over truncates what the first attempt wrote.
    ASSERT_TRUE(sink.Begin(0, code));
    ASSERT_TRUE(sink.Write("ab", 2, code));
    // A resumed body goes on where the sink's bytes end.
    ASSERT_TRUE(sink.Begin(2, code));
    ASSERT_TRUE(sink.Write("c", 1, code));
    ASSERT_TRUE(sink.Finish(code));
    EXPECT_EQ(ReadFileBytes(target), "abc");
    EXPECT_EQ(sink.written(), 3u);
    EXPECT_EQ(sink.digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sink.failure(), FileSinkFailure::None);
    // A resume at any other offset than the bytes it holds is refused.
    ASSERT_TRUE(sink.Begin(0, code));
    EXPECT_FALSE(sink.Begin(5, code));
}

// A download an earlier run left: its first bytes are read back into the digest and whatever lies
// after them is cut off; a file shorter than that, or a stop, leaves it as it was.
TEST(FileSink, ContinuesAFileAnEarlierTransferLeft) {
    TempDir dir;
    const fs::path target = dir / L"file.bin";
    struct Case {
        const char* name;
        std::uint64_t held;
        bool stopped;
        bool continued;
    };
    const Case cases[] = {
        {"its bytes and a few a failed write left", 2, false, true},
        {"all of it", 5, false, true},
        {"more than it holds", 6, false, false},
        {"stopped", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(target, "abxyz");
        FileSink sink(target);
        DWORD code = 0;
        const bool continued = sink.Continue(c.held, [&] { return c.stopped; }, code);
        ASSERT_EQ(continued, c.continued);
        if (!continued) {
            EXPECT_FALSE(sink.touched());
            EXPECT_EQ(sink.written(), 0u);
            EXPECT_NE(code, 0u);
            EXPECT_EQ(ReadFileBytes(target), "abxyz");
            continue;
        }
        EXPECT_TRUE(sink.touched());
        EXPECT_EQ(sink.written(), c.held);
        EXPECT_EQ(ReadFileBytes(target), std::string("abxyz").substr(0, c.held)) << "nothing after them";
        if (c.held == 2) {
            ASSERT_TRUE(sink.Begin(2, code));
            ASSERT_TRUE(sink.Write("c", 1, code));
        }
        ASSERT_TRUE(sink.Finish(code));
        if (c.held == 2) {
            EXPECT_EQ(ReadFileBytes(target), "abc");
            EXPECT_EQ(sink.digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        }
    }
}

struct SinkFault {
    const char* name;
    // Prepares the fault for `target` in `dir`; what it returns is held until the sink has run.
    std::function<UniqueFile(const fs::path& dir, fs::path& target)> arrange;
    FileSinkFailure failure;
    std::vector<DWORD> codes;  // the system's code for it (a full disk has two)
};
void PrintTo(const SinkFault& value, std::ostream* out) { *out << value.name; }

class FileSinkFault : public testing::TestWithParam<SinkFault> {};

TEST_P(FileSinkFault, ReportsTheSystemsCodeOfTheFailingCall) {
    TempDir dir;
    fs::path target = dir / L"file.bin";
    const UniqueFile held = GetParam().arrange(dir.path(), target);
    FileSink sink(target);
    DWORD code = 0;
    bool ok = sink.Begin(0, code);
    const std::string block(64 * 1024, 'x');
    for (int i = 0; ok && i < 4; ++i) ok = sink.Write(block.data(), block.size(), code);
    if (ok) ok = sink.Finish(code);

    EXPECT_FALSE(ok);
    EXPECT_EQ(sink.failure(), GetParam().failure);
    EXPECT_NE(std::find(GetParam().codes.begin(), GetParam().codes.end(), code), GetParam().codes.end()) << code;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSinkFault,
    testing::Values(
        SinkFault{"TargetHeldOpenWithoutSharing",
                  [](const fs::path&, fs::path& target) {
                      WriteFileBytes(target, "in use");
                      return UniqueFile(CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                  },
                  FileSinkFailure::Open, {ERROR_SHARING_VIOLATION}},
        SinkFault{"TargetIsAFolder",
                  [](const fs::path&, fs::path& target) {
                      fs::create_directories(target);
                      return UniqueFile();
                  },
                  FileSinkFailure::Open, {ERROR_ACCESS_DENIED}},
        SinkFault{"AFolderOnTheWayIsAFile",
                  [](const fs::path& dir, fs::path& target) {
                      WriteFileBytes(dir / L"plain", "a file, not a folder");
                      target = dir / L"plain" / L"sub" / L"file.bin";
                      return UniqueFile();
                  },
                  FileSinkFailure::CreateFolder, {ERROR_PATH_NOT_FOUND}},
        // Wine maps Z: to the Unix root: /dev/full refuses every write as a full disk does.
        SinkFault{"FullDisk",
                  [](const fs::path&, fs::path& target) {
                      target = L"Z:\\dev\\full";
                      return UniqueFile();
                  },
                  FileSinkFailure::Write, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}}),
    quorvel::test::CaseName());

}  // namespace
}  // namespace quorvel
