// The range request of one Fetch step of a patch plan and the check of its answer. Only an exact
// 206 answer is taken: a server that ignores `Range` (200 and the whole file), names other bytes
// or another file size, or sends a body of another length makes the run download the file whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The value of the `Range` header for `length` bytes from `first` ("bytes=first-last").
std::string RangeHeaderValue(std::uint64_t first, std::uint64_t length);

// True when a `Content-Range` value names exactly those bytes of a file of `fileSize` bytes:
// "bytes first-last/fileSize", the unit in any letter case, no other blanks than the one after it.
bool IsExpectedContentRange(std::string_view value, std::uint64_t first, std::uint64_t length,
                            std::uint64_t fileSize);

}  // namespace quorvel
