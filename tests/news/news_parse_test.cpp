#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "news/news_feed.h"
#include "news/news_item_print.h"
#include "util/stop_signal.h"

namespace quorvel {

namespace {

struct ParseCase {
    const char* name;
    std::string bytes;
    std::uint32_t maxItems;
    std::vector<NewsItem> expected;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

std::string TenValidLinesThenInvalidUtf8() {
    std::string text;
    for (int i = 1; i <= 10; ++i) {
        const std::string number = std::to_string(i);
        text.append("N").append(number).append("|Titulo ").append(number).append("|\n");
    }
    text.append("\xC3\x28|\xFF\xFE|x\n");
    return text;
}

const std::vector<ParseCase>& ParseCases() {
    static const std::vector<ParseCase> cases = {
        {"PlainLines", "Novo|Evento de sabado|https://x/1\nAviso|Manutencao\xC3\xA0 noite|\n", 5,
         {{L"Novo", L"Evento de sabado", L"https://x/1"}, {L"Aviso", L"Manutencao\u00E0 noite", L""}}},
        {"ByteOrderMarkAndCrLfReadTheSame",
         "\xEF\xBB\xBFNovo|Evento de sabado|https://x/1\r\nAviso|Manutencao\xC3\xA0 noite|\r\n", 5,
         {{L"Novo", L"Evento de sabado", L"https://x/1"}, {L"Aviso", L"Manutencao\u00E0 noite", L""}}},
        {"LastLineNeedsNoLineEnd", "A|um|\nB|dois|", 5, {{L"A", L"um", L""}, {L"B", L"dois", L""}}},
        {"CommentAfterSpacesAndBlankLines", "   # Hoje|nao|aparece\n\n \t \nA|um|\n\t#B|dois|\n", 5,
         {{L"A", L"um", L""}}},
        {"HashInsideTagIsNoComment", "A#|um|\n", 5, {{L"A#", L"um", L""}}},
        {"OneBarEmptyTagOrEmptyTitleIgnored", "A|so uma barra\n |sem tag|x\nB||x\nC| \t |x\nD|fica|\n", 5,
         {{L"D", L"fica", L""}}},
        {"EmptyExtra", "A|um|\nB|dois|   \n", 5, {{L"A", L"um", L""}, {L"B", L"dois", L""}}},
        {"ExtraKeepsFurtherBars", "A|um|x|y||z\n", 5, {{L"A", L"um", L"x|y||z"}}},
        {"PartsTrimmedInnerTabAndTrailingNoBreakSpaceKept", " \tNovo \t| \tEvento\tde sabado\xC2\xA0 \t|\t extra \r\n",
         5, {{L"Novo", L"Evento\tde sabado\u00A0", L"extra"}}},
        {"OnlySpaceTabCrLfAreTrimmed", "\x0B" "A|\x0C" "um|\n", 5, {{L"\x0B" L"A", L"\x0C" L"um", L""}}},
        {"StopsAtMaximumWithoutLookingFurther", TenValidLinesThenInvalidUtf8(), 3,
         {{L"N1", L"Titulo 1", L""}, {L"N2", L"Titulo 2", L""}, {L"N3", L"Titulo 3", L""}}},
        {"InvalidUtf8InTagOrTitleDropsThatLineOnly", "\xC3\x28|um|\nA|\xED\xA0\x80|\nB|dois|\nC|tr\xC3|\n", 5,
         {{L"B", L"dois", L""}}},
        {"InvalidUtf8InExtraKeepsEntryWithEmptyExtra", "A|um|\xC0\xAF\n", 5, {{L"A", L"um", L""}}},
        {"ByteOrderMarkAloneIsAnEmptyFile", "\xEF\xBB\xBF", 5, {}},
        {"ShortFileStartingLikeAMarkIsNotStripped", "\xEF\xBB", 5, {}},
        {"EmptyFile", "", 5, {}},
        {"OnlyCommentsAndMalformedLines", "# nada\nsem barras\n|\n||\n", 5, {}},
        {"MaximumZeroGivesNothing", "A|um|\n", 0, {}},
    };
    return cases;
}

class NewsParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(NewsParseTable, GivesExpectedEntries) {
    const ParseCase& c = GetParam();
    const NewsParseResult result = ParseNews(c.bytes, c.maxItems);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.items, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, NewsParseTable, testing::ValuesIn(ParseCases()),
                         quorvel::test::CaseName());

TEST(NewsParse, ByteOrderMarkIsOnlyRemovedAtTheStart) {
    // A mark in the middle is part of the text; on the first line it would have been stripped.
    const NewsParseResult result = ParseNews("A|um|\n\xEF\xBB\xBF" "B|dois|\n", 5);
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[1].tag, L"\uFEFFB");
}

TEST(NewsParse, CancelFlagStopsBeforeTheNextLine) {
    StopSignal cancel;
    cancel.Set();
    const NewsParseResult result = ParseNews("A|um|\nB|dois|\n", 5, &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.items.empty());
}

TEST(NewsParse, ClearCancelFlagChangesNothing) {
    StopSignal cancel;
    const NewsParseResult result = ParseNews("A|um|\nB|dois|\n", 5, &cancel);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.items.size(), 2u);
}

}  // namespace
}  // namespace quorvel
