/*
 * Checks how a UTC timestamp is shown as day/month/year and 24-hour time in a time zone. Each case
 * goes from text through ParseUtcTimestamp to FormatLocalDateTime, with zones built by hand so
 * that the results don't depend on the machine. The last test passes no zone, so it can check only
 * the shape of the text.
 */
#include "util/local_time.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "util/utc_time.h"

namespace quorvel {
namespace {

// Bias is the minutes to add to local time to get UTC, so zones west of Greenwich are positive:
// with 180, 04:02 UTC is 01:02. The zeroed transition dates mean no summer time.
TIME_ZONE_INFORMATION FixedZone(LONG biasMinutes) {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = biasMinutes;
    return zone;
}

// Central European time: UTC+1, UTC+2 from the last Sunday of March, 02:00, to the last Sunday of
// October, 03:00.
TIME_ZONE_INFORMATION CentralEuropean() {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = -60;
    // The fields run year, month, day of week, day, hour. Year 0 makes the rule yearly, and day 5
    // means the last such weekday of the month.
    zone.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    zone.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    // Added to Bias: -120 in summer, so 12:00 UTC is 14:00.
    zone.DaylightBias = -60;
    return zone;
}

TEST(LocalDateTime, IsTheDayAndTimeOfTheZoneOnThatDate) {
    const TIME_ZONE_INFORMATION brasilia = FixedZone(180);
    const TIME_ZONE_INFORMATION utc = FixedZone(0);
    const TIME_ZONE_INFORMATION tokyo = FixedZone(-540);
    const TIME_ZONE_INFORMATION europe = CentralEuropean();
    struct Case {
        const char* utcTime;
        const TIME_ZONE_INFORMATION* zone;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"2027-01-20T04:02:26Z", &brasilia, L"20/01/2027 01:02"},
        {"2027-01-03T00:40:00Z", &brasilia, L"02/01/2027 21:40"},  // the day before
        {"2027-01-03T12:40:59Z", &utc, L"03/01/2027 12:40"},
        {"2027-12-31T20:30:00Z", &tokyo, L"01/01/2028 05:30"},     // the next year
        {"2027-01-15T12:00:00Z", &europe, L"15/01/2027 13:00"},
        {"2027-07-15T12:00:00Z", &europe, L"15/07/2027 14:00"},    // summer time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLocalDateTime(*ParseUtcTimestamp(c.utcTime), c.zone), c.shown) << c.utcTime;
    }
}

TEST(LocalDateTime, TheComputersOwnZoneGivesTheSameForm) {
    const std::wstring shown = FormatLocalDateTime(*ParseUtcTimestamp("2027-01-03T12:40:00Z"));
    ASSERT_EQ(shown.size(), 16u) << shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // L'0' stands for any digit here; the other values are literal separators.
        const wchar_t expected = i == 2 || i == 5 ? L'/' : i == 10 ? L' ' : i == 13 ? L':' : L'0';
        if (expected == L'0') {
            EXPECT_TRUE(std::iswdigit(shown[i])) << shown;
        } else {
            EXPECT_EQ(shown[i], expected) << shown;
        }
    }
}

}  // namespace
}  // namespace quorvel
