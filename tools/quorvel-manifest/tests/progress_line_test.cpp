// check-site's progress line: at most one a second, with the bytes of the file in hand.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::tool {
namespace {

TEST(ProgressLine, AtMostOneLineASecondWithFilesAndBytes) {
    auto now = std::chrono::steady_clock::time_point{};
    std::ostringstream out;
    ProgressLine progress(&out, 3, 3'500'000, [&] { return now; });
    progress.Bytes(100'000);
    now += std::chrono::milliseconds(999);
    progress.Bytes(200'000);
    EXPECT_EQ(out.str(), "") << "nothing within the first second";
    now += std::chrono::milliseconds(1);
    progress.Bytes(1'200'000);
    EXPECT_EQ(out.str(), "check-site: 0 of 3 files, 1.2 MB of 3.5 MB\n");
    progress.FileDone(1'500'000);
    now += std::chrono::milliseconds(500);
    progress.FileDone(999);
    EXPECT_EQ(out.str(), "check-site: 0 of 3 files, 1.2 MB of 3.5 MB\n");
    now += std::chrono::seconds(2);
    progress.Bytes(12);
    EXPECT_EQ(out.str(), "check-site: 0 of 3 files, 1.2 MB of 3.5 MB\ncheck-site: 2 of 3 files, 1.5 MB of 3.5 MB\n");
}

TEST(ProgressLine, ReadableBytes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1.0 kB"}, {1'234'567, "1.2 MB"},
        {5'000'000'000ULL, "5.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ReadableBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace quorvel::tool
