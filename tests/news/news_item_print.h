// Readable entries in test failure output.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "news/news_feed.h"

namespace quorvel {

inline void PrintTo(const NewsItem& item, std::ostream* os) {
    *os << "{" << testing::PrintToString(item.tag) << ", " << testing::PrintToString(item.title) << ", "
        << testing::PrintToString(item.extra) << "}";
}

}  // namespace quorvel
