#include "util/local_time.h"

#include <cwchar>

#include "util/text.h"
#include "util/utc_time.h"

namespace quorvel {

namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000LL;

}  // namespace

std::wstring FormatLocalDateTime(std::int64_t secondsSince1970, const TIME_ZONE_INFORMATION* zone) {
    const std::wstring fallback = Utf8ToWide(FormatUtcTimestamp(secondsSince1970));
    if (secondsSince1970 < 0) return fallback;
    const std::int64_t units = kUnixEpochInFileTime + secondsSince1970 * kFileTimeUnitsPerSecond;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFF);
    fileTime.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&fileTime, &utc) || !SystemTimeToTzSpecificLocalTime(zone, &utc, &local)) return fallback;
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"%02u/%02u/%04u %02u:%02u", local.wDay, local.wMonth, local.wYear,
                  local.wHour, local.wMinute);
    return text;
}

}  // namespace quorvel
