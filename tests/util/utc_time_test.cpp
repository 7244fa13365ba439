#include "util/utc_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace quorvel {
namespace {

TEST(UtcTimestamp, IsAStrictUtcCalendarTime) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2030-01-01T00:00:00Z", 1893456000},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2100-03-01T00:00:00Z", 4107542400},
        {"2023-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2100-02-29T00:00:00Z", std::nullopt},  // nor is 2100
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-04-31T00:00:00Z", std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt},
        {"2030-01-01T00:60:00Z", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2030-01-01 00:00:00Z", std::nullopt},
        {"2030-1-01T00:00:00Z", std::nullopt},
        {"2030-01-01T00:00:00+00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(ParseUtcTimestamp(text), seconds) << text;
        if (seconds) {
            EXPECT_EQ(FormatUtcTimestamp(*seconds), text);
        }
    }
}

TEST(UtcTimestamp, TheClockIsInTheSameUnit) {
    // Any moment after this code was written and before the format's last year.
    const std::int64_t now = CurrentUnixTime();
    EXPECT_GT(now, *ParseUtcTimestamp("2024-01-01T00:00:00Z"));
    EXPECT_LT(now, *ParseUtcTimestamp("9999-12-31T23:59:59Z"));
}

}  // namespace
}  // namespace quorvel
