#include "util/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    std::vector<std::string> raw;  // empty: each line with "\n"
};

TEST(TextLines, SplitsAtLfDropsOneCrAndOneLeadingByteOrderMark) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<LinesCase> cases = {
        {"Empty", "", {}, {}},
        {"MarkAlone", mark, {}, {}},
        {"ShortTextLikeAMarkIsText", "\xEF\xBB", {"\xEF\xBB"}, {"\xEF\xBB"}},
        {"LastLineWithoutEnd", "a\nb", {"a", "b"}, {"a\n", "b"}},
        {"EndingLfMakesNoEmptyLine", "a\nb\n", {"a", "b"}, {}},
        {"CrLf", "a\r\nb\r\n", {"a", "b"}, {"a\r\n", "b\r\n"}},
        {"BlankLinesCount", "a\n\n\r\nb\n", {"a", "", "", "b"}, {"a\n", "\n", "\r\n", "b\n"}},
        {"LfAlone", "\n", {""}, {}},
        {"OnlyOneCrDropped", "a\r\r\n", {"a\r"}, {"a\r\r\n"}},
        {"CrInsideStays", "a\rb\n", {"a\rb"}, {}},
        {"CrAtTheVeryEndDropped", "a\r", {"a"}, {"a\r"}},
        {"MarkThenCrLf", mark + "a\r\n", {"a"}, {"a\r\n"}},
        {"SecondMarkIsText", mark + mark + "a", {mark + "a"}, {mark + "a"}},
        {"MarkFurtherOnIsText", "a\n" + mark + "b\n", {"a", mark + "b"}, {}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines lines(c.text);
        std::vector<std::string> seen;
        std::vector<std::string> raw;
        std::string_view line;
        while (lines.Next(line)) {
            seen.emplace_back(line);
            raw.emplace_back(lines.Raw());
            EXPECT_EQ(lines.Number(), seen.size());
        }
        EXPECT_TRUE(lines.AtEnd());
        EXPECT_FALSE(lines.Next(line));
        EXPECT_EQ(seen, c.lines);
        std::vector<std::string> expectedRaw = c.raw;
        if (expectedRaw.empty()) {
            for (const std::string& l : c.lines) expectedRaw.push_back(l + "\n");
        }
        EXPECT_EQ(raw, expectedRaw);
    }
}

TEST(TextLines, WithoutByteOrderMarkTakesOffTheFirstMarkOnly) {
    EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB\xBF" "a"), "a");
    EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB\xBF\xEF\xBB\xBF"), "\xEF\xBB\xBF");
    EXPECT_EQ(WithoutByteOrderMark("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
    EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(WithoutByteOrderMark(""), "");
}

}  // namespace
}  // namespace quorvel
