/*
 * Writes and reads the manifest comment lines that tie a client file to its chunk index. Reading
 * walks the manifest line by line, hands what follows the prefix to a parser that splits it from
 * the right, and gathers the results under one rule for the whole set: a path may appear once. The
 * number and digest rules are those of the index format itself.
 */
#include "update/patch/chunk_index_line.h"

#include <set>

#include "update/patch/chunk_index.h"
#include "util/text_lines.h"

namespace quorvel {

namespace {

// The reference in the text after the prefix; the path is everything before the last two bars.
bool ParseReference(std::string_view text, ChunkIndexReference& reference) {
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Splitting from the right lets the path itself hold bars: "a|b|120|D", with D the digest,
    // gives the path "a|b" and the size 120. Refusing a bar at position 0 also keeps lastBar - 1
    // from wrapping round.
    const std::size_t lastBar = text.rfind('|');
    if (lastBar == std::string_view::npos || lastBar == 0) return false;
    const std::size_t sizeBar = text.rfind('|', lastBar - 1);
    if (sizeBar == std::string_view::npos || sizeBar == 0) return false;
    reference.path = std::string(text.substr(0, sizeBar));
    reference.indexSha256 = std::string(text.substr(lastBar + 1));
    const auto size = ParseChunkIndexNumber(text.substr(sizeBar + 1, lastBar - sizeBar - 1));
    if (!size || *size == 0 || *size > kMaxChunkIndexBytes) return false;
    reference.indexSize = *size;
    return IsChunkIndexDigest(reference.indexSha256);
}

}  // namespace

std::string FormatChunkIndexLine(const ChunkIndexReference& reference) {
    return std::string(kChunkIndexLinePrefix) + ' ' + reference.path + '|' + std::to_string(reference.indexSize) +
           '|' + reference.indexSha256 + '\n';
}

bool ReadChunkIndexLines(std::string_view manifest, std::vector<ChunkIndexReference>& references, std::string& error) {
    references.clear();
    std::set<std::string> seen;
    TextLines lines(manifest);
    std::string_view line;
    while (lines.Next(line)) {
        if (!line.starts_with(kChunkIndexLinePrefix)) continue;

        ChunkIndexReference reference;
        const std::string_view rest = line.substr(kChunkIndexLinePrefix.size());
        std::string problem;
        if (!ParseReference(rest, reference)) {
            problem = "malformed chunk index line";
        } else if (!seen.insert(reference.path).second) {
            problem = "second chunk index line for " + reference.path;
        }
        if (!problem.empty()) {
            references.clear();
            error = problem + " at line " + std::to_string(lines.Number());
            return false;
        }
        // `seen` holds its own copy of the path, so the reference can be moved from.
        references.push_back(std::move(reference));
    }
    return true;
}

}  // namespace quorvel
