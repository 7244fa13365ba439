// Calendar times in UTC as the update site writes them, and the system clock in the same unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) to seconds since 1970 and back; years 1970 to 9999.
std::optional<std::int64_t> ParseUtcTimestamp(std::string_view text);
std::string FormatUtcTimestamp(std::int64_t secondsSince1970);

// Seconds since 1970-01-01T00:00:00Z by the system clock.
std::int64_t CurrentUnixTime();

}  // namespace quorvel
