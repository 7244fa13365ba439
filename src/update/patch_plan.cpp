#include "update/patch_plan.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quorvel {

namespace {

struct Location {
    std::size_t source = 0;
    std::uint64_t offset = 0;
};

using ChunkKey = std::pair<std::string, std::uint32_t>;

std::map<ChunkKey, std::vector<Location>> LocateLocalChunks(const std::vector<const ChunkIndex*>& sources) {
    std::map<ChunkKey, std::vector<Location>> locations;
    for (std::size_t source = 0; source < sources.size(); ++source) {
        std::uint64_t offset = 0;
        for (const ChunkRecord& chunk : sources[source]->chunks) {
            locations[{chunk.sha256, chunk.length}].push_back({source, offset});
            offset += chunk.length;
        }
    }
    return locations;
}

}  // namespace

PatchPlan MakePatchPlan(const ChunkIndex& remote, const std::vector<const ChunkIndex*>& localSources,
                        std::uint64_t maxFetchBytes) {
    const auto locations = LocateLocalChunks(localSources);
    PatchPlan plan;
    std::uint64_t targetOffset = 0;
    for (std::size_t i = 0; i < remote.chunks.size(); ++i) {
        const ChunkRecord& chunk = remote.chunks[i];
        PatchOperation* last = plan.operations.empty() ? nullptr : &plan.operations.back();
        const auto found = locations.find({chunk.sha256, chunk.length});
        if (found == locations.end()) {
            plan.fetchBytes += chunk.length;
            if (last && last->step == PatchStep::Fetch && last->length + chunk.length <= maxFetchBytes) {
                last->length += chunk.length;
                ++last->chunkCount;
            } else {
                plan.operations.push_back({PatchStep::Fetch, targetOffset, chunk.length, 0, 0, i, 1});
                ++plan.fetchCount;
            }
        } else {
            plan.reusedBytes += chunk.length;
            const std::vector<Location>& places = found->second;
            const Location* place = &places.front();
            if (last && last->step == PatchStep::CopyLocal) {
                for (const Location& candidate : places) {
                    if (candidate.source == last->source && candidate.offset == last->sourceOffset + last->length) {
                        place = &candidate;
                        break;
                    }
                }
            }
            if (last && last->step == PatchStep::CopyLocal && place->source == last->source &&
                place->offset == last->sourceOffset + last->length) {
                last->length += chunk.length;
                ++last->chunkCount;
            } else {
                plan.operations.push_back(
                    {PatchStep::CopyLocal, targetOffset, chunk.length, place->source, place->offset, i, 1});
            }
        }
        targetOffset += chunk.length;
    }
    return plan;
}

bool IsPatchWorthIt(const PatchPlan& plan, std::uint64_t fileSize, std::uint64_t indexSize) {
    // File sizes stay far below 2^57, so the products fit in 64 bits.
    return (plan.fetchBytes + indexSize) * 100 <= fileSize * kPatchWorthPercent;
}

FetchedRangeCheck::FetchedRangeCheck(const ChunkIndex& remote, const PatchOperation& fetch)
    : remote_(remote), chunk_(fetch.firstChunk), end_(fetch.firstChunk + fetch.chunkCount) {
    if (end_ > remote_.chunks.size() || end_ < chunk_) failed_ = true;
}

bool FetchedRangeCheck::Update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (!failed_ && size > 0) {
        if (chunk_ == end_) {
            failed_ = true;
            break;
        }
        const ChunkRecord& chunk = remote_.chunks[chunk_];
        const std::size_t piece = std::min<std::size_t>(size, chunk.length - chunkReceived_);
        hash_.Update(bytes, piece);
        chunkReceived_ += static_cast<std::uint32_t>(piece);
        bytes += piece;
        size -= piece;
        if (chunkReceived_ == chunk.length) {
            std::string digest;
            if (!hash_.Finish(digest) || digest != chunk.sha256) {
                failed_ = true;
                break;
            }
            hash_.Reset();
            chunkReceived_ = 0;
            ++chunk_;
        }
    }
    return !failed_;
}

}  // namespace quorvel
