// The run's two small transfers into memory, each capped by what may come: the manifest (and its
// signature) and the chunk index of a changed file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <optional>
#include <string>

#include "net/http_get.h"
#include "update/manifest/manifest_fetch.h"
#include "update/patch/chunk_index.h"
#include "update/patch/chunk_index_line.h"
#include "update/run_progress.h"
#include "util/stop_signal.h"

namespace quorvel {

// The manifest body (or its signature) of at most `maxBytes` into `sink`, so that a hostile or
// broken site cannot fill the memory (a `TooLarge` failure), tried as `patience` says. Each retry
// wait is reported at 0 %, counting down. `received`: the bytes the sink took.
bool DownloadManifest(HttpSession& session, const std::wstring& url, std::uint64_t maxBytes,
                      const ManifestPatience& patience, TransferSink& sink, const StopSignal& cancel,
                      const UpdateProgressCallback& progress, TransferFailure& failure, std::uint64_t& received);

// The manifest's chunk index lines by the path they name, each path converted once; the first line
// for a path counts. Empty when the manifest names no index or its lines cannot be read.
using ChunkIndexReferences = std::map<std::wstring, ChunkIndexReference, std::less<>>;
ChunkIndexReferences ChunkIndexReferencesByPath(std::string_view manifest);

// Where `path`'s chunk index is published on `host`.
std::wstring ChunkIndexUrl(const std::wstring& host, std::wstring_view path);

// Indexes the run has fetched and checked already, by path, for a later step to take over instead
// of asking for them again.
using FetchedChunkIndexes = std::map<std::wstring, ChunkIndex, std::less<>>;

// The chunk index of a changed file, fetched with the cap and digest its manifest line gives and
// read whole, or nothing: with the transfer's code when it failed, with none when the index came
// but was not the one the line names.
std::optional<ChunkIndex> FetchChunkIndex(HttpSession& session, const std::wstring& url,
                                          const ChunkIndexReference& reference, const StopSignal& cancel,
                                          ErrorCode& code);

}  // namespace quorvel
