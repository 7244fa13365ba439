// The manifest's reference to a chunk index: a comment line
//
//     #quorvel-chunks: <path>|<index size>|<index sha256>
//
// naming the client file's path exactly as its manifest line does, and the size and digest of the
// index published beside it (<path>.quorvel-chunks). Launchers that know nothing of indexes skip it
// as a comment; a signed manifest signs it with everything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr std::string_view kChunkIndexLinePrefix = "#quorvel-chunks:";

struct ChunkIndexReference {
    std::string path;  // UTF-8, as in the manifest's file line
    std::uint64_t indexSize = 0;
    std::string indexSha256;

    friend bool operator==(const ChunkIndexReference&, const ChunkIndexReference&) = default;
};

// The line with its final LF.
std::string FormatChunkIndexLine(const ChunkIndexReference& reference);

// Every reference line of the manifest bytes (byte order mark and line ends as the manifest parser
// reads them; a single blank may follow the colon). A malformed reference line, a size above
// kMaxChunkIndexBytes or a path named twice makes the whole set untrusted: false, `references`
// emptied and `error` (English) naming the line. Other lines are not looked at.
bool ReadChunkIndexLines(std::string_view manifest, std::vector<ChunkIndexReference>& references, std::string& error);

}  // namespace quorvel
