#include "update/patch_preparation.h"

#include <map>
#include <system_error>

#include "update/manifest/url_path.h"
#include "update/memory_transfers.h"
#include "update/patch/chunk_index_line.h"
#include "update/update_messages.h"
#include "util/exception_boundary.h"
#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The patch of one file, or nothing with the reason in `note`.
std::optional<PatchJob> PrepareOne(ThreadPool& cpu, HttpSession& session, const fs::path& clientDirectory,
                                   const std::wstring& host, const ManifestEntry& entry,
                                   const ChunkIndexReference& reference, FetchedChunkIndexes& fetched,
                                   const StopSignal& cancel, const UpdateProgressCallback& progress, PatchNote& note) {
    PatchJob job;
    job.request.target = clientDirectory / entry.path;
    job.request.download = job.request.target.native() + kTemporaryFileSuffix;
    job.request.size = entry.size;
    job.request.sha256 = entry.sha256.Hex();
    job.request.indexSize = reference.indexSize;
    std::error_code ignored;
    if (!fs::is_regular_file(job.request.target, ignored) && !fs::is_regular_file(job.request.download, ignored)) {
        note.refusal = PatchRefusal::NothingLocal;
        return std::nullopt;
    }
    std::optional<ChunkIndex> remote;
    if (const auto taken = fetched.find(entry.path); taken != fetched.end()) {
        remote = std::move(fetched.extract(taken).mapped());
    } else {
        remote = FetchChunkIndex(session, ChunkIndexUrl(host, entry.path), reference, cancel, note.code);
    }
    if (!remote) {
        note.refusal = PatchRefusal::IndexUnavailable;
        return std::nullopt;
    }
    job.remote = std::move(*remote);
    // Chunking a big old copy takes a while; a cancel ends it within a MiB or so.
    ReportProgress(progress, 0, ComparingWithLocalCopyText(entry.path));
    if (!PreparePatch(job.request, job.remote, job.prepared, note.refusal, [&cancel] { return cancel.IsSet(); },
                      &cpu)) {
        return std::nullopt;
    }
    return job;
}

}  // namespace

bool PreparePatches(ThreadPool& cpu, HttpSession& session, const fs::path& clientDirectory, const std::wstring& host,
                    const ChunkIndexReferences& references, const std::vector<const ManifestEntry*>& downloads,
                    const StopSignal& cancel, const UpdateProgressCallback& progress,
                    std::vector<std::optional<PatchJob>>& patches, UpdateNotes& notes, FetchedChunkIndexes& fetched) {
    patches.clear();
    patches.resize(downloads.size());
    if (references.empty()) return true;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        if (cancel.IsSet()) return false;
        const ManifestEntry& entry = *downloads[i];
        const auto found = references.find(entry.path);
        if (found == references.end()) continue;
        // Whatever goes wrong while one file's patch is prepared, that file comes whole.
        PatchNote note;
        note.path = entry.path;
        try {
            patches[i] =
                PrepareOne(cpu, session, clientDirectory, host, entry, found->second, fetched, cancel, progress, note);
        } catch (...) {
            patches[i].reset();
            note.code = WindowsCode(CurrentExceptionCode());
        }
        // A cancel drops every patch; that is no note about this file.
        if (!patches[i] && !cancel.IsSet()) notes.droppedPatches.push_back(std::move(note));
    }
    return !cancel.IsSet();
}

}  // namespace quorvel
