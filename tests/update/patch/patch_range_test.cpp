#include "update/patch/patch_range.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace quorvel {
namespace {

TEST(RangeHeaderValue, NamesTheFirstAndLastByte) {
    EXPECT_EQ(RangeHeaderValue(0, 1), "bytes=0-0");
    EXPECT_EQ(RangeHeaderValue(65536, 131072), "bytes=65536-196607");
    EXPECT_EQ(RangeHeaderValue(5000000000ull, 10), "bytes=5000000000-5000000009");
}

struct ContentRangeCase {
    const char* name;
    const char* value;
    bool expected;
};

void PrintTo(const ContentRangeCase& c, std::ostream* out) { *out << c.name; }

class ContentRange : public testing::TestWithParam<ContentRangeCase> {};

// Asked for: bytes 1000 to 1999 of a file of 10,000.
TEST_P(ContentRange, IsTakenOnlyWhenItNamesExactlyTheAskedBytes) {
    EXPECT_EQ(IsExpectedContentRange(GetParam().value, 1000, 1000, 10000), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentRange,
                         testing::Values(ContentRangeCase{"Exact", "bytes 1000-1999/10000", true},
                                         ContentRangeCase{"UnitInCapitals", "Bytes 1000-1999/10000", true},
                                         ContentRangeCase{"OtherStart", "bytes 0-999/10000", false},
                                         ContentRangeCase{"Longer", "bytes 1000-2999/10000", false},
                                         ContentRangeCase{"Shorter", "bytes 1000-1998/10000", false},
                                         ContentRangeCase{"OtherFileSize", "bytes 1000-1999/12000", false},
                                         ContentRangeCase{"UnknownFileSize", "bytes 1000-1999/*", false},
                                         ContentRangeCase{"Unsatisfied", "bytes */10000", false},
                                         ContentRangeCase{"OtherUnit", "items 1000-1999/10000", false},
                                         ContentRangeCase{"NoUnit", "1000-1999/10000", false},
                                         ContentRangeCase{"ExtraBlank", "bytes  1000-1999/10000", false},
                                         ContentRangeCase{"Signed", "bytes +1000-1999/10000", false},
                                         ContentRangeCase{"Overflowing", "bytes 1000-18446744073709553615/10000", false},
                                         ContentRangeCase{"Empty", "", false}),
                         test::CaseName{});

TEST(ContentRange, RefusesARequestOutsideTheFile) {
    EXPECT_TRUE(IsExpectedContentRange("bytes 9000-9999/10000", 9000, 1000, 10000));
    EXPECT_FALSE(IsExpectedContentRange("bytes 9000-10000/10000", 9000, 1001, 10000));
    EXPECT_FALSE(IsExpectedContentRange("bytes 0--1/0", 0, 0, 0));
}

}  // namespace
}  // namespace quorvel
