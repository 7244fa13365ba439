// A moment as the player's own clock shows it, for the texts the player reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace quorvel {

// "DD/MM/YYYY HH:MM" of `secondsSince1970` (UTC) in `zone`, by that zone's daylight saving rule for
// that date; nullptr: the computer's own time zone. The UTC text ("YYYY-MM-DDTHH:MM:SSZ") when the
// system cannot convert it.
std::wstring FormatLocalDateTime(std::int64_t secondsSince1970, const TIME_ZONE_INFORMATION* zone = nullptr);

}  // namespace quorvel
