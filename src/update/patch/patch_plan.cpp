#include "update/patch/patch_plan.h"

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

struct LocalChunks {
    std::map<ChunkKey, std::vector<Location>> movable;
    std::map<std::uint64_t, std::pair<ChunkKey, std::size_t>> inPlace;  // by offset: chunk and source
};

LocalChunks LocateLocalChunks(const std::vector<PatchSource>& sources) {
    LocalChunks chunks;
    for (std::size_t source = 0; source < sources.size(); ++source) {
        std::uint64_t offset = 0;
        for (const ChunkRecord& chunk : sources[source].chunks->chunks) {
            ChunkKey key{chunk.sha256, chunk.length};
            if (sources[source].inPlace) {
                chunks.inPlace.try_emplace(offset, std::move(key), source);
            } else {
                chunks.movable[std::move(key)].push_back({source, offset});
            }
            offset += chunk.length;
        }
    }
    return chunks;
}

// Appends `length` bytes of chunk `chunk` to the plan, joined to the last operation when it
// continues it.
void Append(PatchPlan& plan, PatchStep step, std::uint64_t targetOffset, std::uint32_t length, std::size_t chunk,
            std::size_t source, std::uint64_t sourceOffset, std::uint64_t maxFetchBytes) {
    if (!plan.operations.empty()) {
        PatchOperation& last = plan.operations.back();
        const bool continues =
            last.step == step &&
            (step == PatchStep::Fetch ? last.length + length <= maxFetchBytes
                                      : last.source == source && last.sourceOffset + last.length == sourceOffset);
        if (continues) {
            last.length += length;
            ++last.chunkCount;
            return;
        }
    }
    plan.operations.push_back({step, targetOffset, length, source, sourceOffset, chunk, 1});
    if (step == PatchStep::Fetch) ++plan.fetchCount;
}

}  // namespace

PatchPlan MakePatchPlan(const ChunkIndex& remote, const std::vector<PatchSource>& localSources,
                        std::uint64_t maxFetchBytes) {
    const LocalChunks local = LocateLocalChunks(localSources);
    PatchPlan plan;
    std::uint64_t targetOffset = 0;
    for (std::size_t i = 0; i < remote.chunks.size(); ++i) {
        const ChunkRecord& chunk = remote.chunks[i];
        const ChunkKey key{chunk.sha256, chunk.length};
        if (const auto kept = local.inPlace.find(targetOffset); kept != local.inPlace.end() && kept->second.first == key) {
            plan.reusedBytes += chunk.length;
            Append(plan, PatchStep::KeepInPlace, targetOffset, chunk.length, i, kept->second.second, targetOffset,
                   maxFetchBytes);
        } else if (const auto found = local.movable.find(key); found != local.movable.end()) {
            plan.reusedBytes += chunk.length;
            const std::vector<Location>& places = found->second;
            const Location* place = &places.front();
            const PatchOperation* last = plan.operations.empty() ? nullptr : &plan.operations.back();
            if (last && last->step == PatchStep::CopyLocal) {
                for (const Location& candidate : places) {
                    if (candidate.source == last->source && candidate.offset == last->sourceOffset + last->length) {
                        place = &candidate;
                        break;
                    }
                }
            }
            Append(plan, PatchStep::CopyLocal, targetOffset, chunk.length, i, place->source, place->offset,
                   maxFetchBytes);
        } else {
            plan.fetchBytes += chunk.length;
            Append(plan, PatchStep::Fetch, targetOffset, chunk.length, i, 0, 0, maxFetchBytes);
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
