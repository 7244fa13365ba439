// The server's news file: a small UTF-8 text of `tag|title|extra` lines, downloaded over WinHTTP
// and turned into entries for the news panel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/stop_signal.h"

namespace quorvel {

struct NewsItem {
    std::wstring tag;    // never empty; the panel shows its first characters in bold
    std::wstring title;  // never empty
    std::wstring extra;  // everything after the second bar, may be empty

    bool operator==(const NewsItem&) const = default;
};

// Largest news file accepted; a bigger one is refused as a whole.
inline constexpr std::size_t kMaxNewsFileBytes = 1048576;

struct NewsParseResult {
    std::vector<NewsItem> items;
    bool cancelled = false;  // the cancel was seen before a line; `items` holds what came before it
};

// Parses the body of a news file (byte-order mark and CR LF accepted) into at most `maxItems`
// entries, in file order; malformed lines are skipped silently. `cancel` may be null.
NewsParseResult ParseNews(std::string_view bytes, std::uint32_t maxItems,
                          const StopSignal* cancel = nullptr);

// Downloads `url` with a plain GET. True with the complete body of a 2xx answer in `bytes`; on
// false `error` holds one message and `bytes` is left alone or emptied. `cancel` may be null; a set
// signal ends the download at once, also while it waits on the network.
bool FetchNewsFile(const std::wstring& url, std::vector<char>& bytes, const StopSignal* cancel,
                   std::wstring& error);

// Downloads and parses the news file. True when it was read to its end or to `maxItems` entries
// (the list may be empty); false with one message in `error` on failure or cancellation, `items`
// then holding what was collected before. `error` is left untouched on success.
bool LoadNews(const std::wstring& url, std::uint32_t maxItems, std::vector<NewsItem>& items,
              const StopSignal* cancel, std::wstring& error);

}  // namespace quorvel
