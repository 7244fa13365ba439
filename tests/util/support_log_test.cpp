// The support log: where it goes, what a line looks like, and that it stays bounded.
#include "util/support_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(SupportLog, EachEventIsOneStampedUtf8LineAppendedToWhatEarlierRunsWrote) {
    TempDir folder;
    WriteFileBytes(folder / kSupportLogName, "2027-01-02 10:00:00.000 an earlier run\r\n");
    {
        SupportLog log(folder.path(), {});
        EXPECT_EQ(log.path(), folder / kSupportLogName);
        log.Write(std::string_view("manifesto: versao 7"));
        log.Write(std::wstring_view(L"baixado: Dados/Caf\u00E9.txt\r\nsegunda linha"));
    }
    const std::vector<std::string> lines = LinesOf(ReadFileBytes(folder / kSupportLogName));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2027-01-02 10:00:00.000 an earlier run");
    const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[1], match, stamped)) << lines[1];
    EXPECT_EQ(match[1], "manifesto: versao 7");
    ASSERT_TRUE(std::regex_match(lines[2], match, stamped)) << lines[2];
    // A line break inside an event cannot start a line of its own that would pass for an event.
    EXPECT_EQ(match[1], "baixado: Dados/Caf\xC3\xA9.txt  segunda linha");
}

TEST(SupportLog, AFolderThatCannotBeWrittenSendsTheLogToTheFallback) {
    TempDir root;
    // A file where the folder should be: nothing can be created inside it.
    WriteFileBytes(root / L"blocked", "not a folder");
    SupportLog log(root / L"blocked", root / L"profile" / L"Quorvel");
    EXPECT_EQ(log.path(), root / L"profile" / L"Quorvel" / kSupportLogName);
    log.Write(std::string_view("evento"));
    EXPECT_NE(ReadFileBytes(root / L"profile" / L"Quorvel" / kSupportLogName).find("evento"), std::string::npos);

    SupportLog nowhere(root / L"blocked", {});
    EXPECT_TRUE(nowhere.path().empty());
    nowhere.Write(std::string_view("lost without harm"));
}

TEST(SupportLog, AFullLogBecomesTheOlderFileAndOnlyOneOlderFileIsKept) {
    TempDir folder;
    const std::uint64_t bound = 4096;
    SupportLog log(folder.path(), {}, bound);
    const std::string event(100, 'x');
    for (int i = 0; i < 200; ++i) log.Write(std::string_view(event + std::to_string(i)));
    const std::string current = ReadFileBytes(folder / kSupportLogName);
    const std::string older = ReadFileBytes(folder / (std::wstring(kSupportLogName) + L".1"));
    EXPECT_LE(current.size(), bound);
    EXPECT_LE(older.size(), bound);
    EXPECT_GT(older.size(), bound / 2);
    EXPECT_FALSE(std::filesystem::exists(folder / (std::wstring(kSupportLogName) + L".2")));
    // The newest event is in the current file, whole.
    EXPECT_NE(current.find(event + "199\r\n"), std::string::npos);
}

TEST(SupportLog, EventsFromSeveralThreadsStayWholeLines) {
    TempDir folder;
    {
        SupportLog log(folder.path(), {});
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < 100; ++i) log.Write(std::string_view("thread " + std::to_string(t) + " event"));
            });
        }
        for (std::thread& writer : writers) writer.join();
    }
    const std::vector<std::string> lines = LinesOf(ReadFileBytes(folder / kSupportLogName));
    ASSERT_EQ(lines.size(), 400u);
    const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} thread [0-3] event)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace quorvel
