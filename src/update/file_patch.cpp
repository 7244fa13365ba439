#include "update/file_patch.h"

#include <atomic>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>

#include "util/sha256.h"

namespace quorvel {

namespace {

constexpr std::uint64_t kStopCheckBytes = 4 * 1024 * 1024;

bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// What a download file left by an earlier run holds of the new file where it belongs: the digest
// of its bytes at each of the remote index's chunks, as far as it reaches. Whatever order that run
// wrote its parts in, and whatever lies between them, every chunk that is already in place counts.
bool IndexInPlace(const std::filesystem::path& file, const ChunkIndex& remote, const std::function<bool()>& stopped,
                  ChunkIndex& index) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    ChunkIndex built;
    built.parameters = remote.parameters;
    std::vector<char> buffer(remote.parameters.maxSize);
    Sha256 hash;
    std::uint64_t sinceCheck = 0;
    for (const ChunkRecord& chunk : remote.chunks) {
        if (stopped && sinceCheck >= kStopCheckBytes) {
            if (stopped()) return false;
            sinceCheck = 0;
        }
        in.read(buffer.data(), chunk.length);
        if (static_cast<std::uint64_t>(in.gcount()) < chunk.length) break;  // the file ends here
        ChunkRecord found{chunk.length, {}};
        hash.Reset();
        hash.Update(buffer.data(), chunk.length);
        if (!hash.Finish(found.sha256)) return false;
        built.chunks.push_back(std::move(found));
        sinceCheck += chunk.length;
    }
    if (in.bad() || (stopped && stopped())) return false;
    index = std::move(built);
    return true;
}

}  // namespace

bool PreparePatch(const FilePatchRequest& request, const ChunkIndex& remote, PreparedPatch& prepared,
                  PatchRefusal& refusal, const std::function<bool()>& stopped) {
    refusal = PatchRefusal::None;
    if (remote.fileSize != request.size || remote.fileSha256 != request.sha256) {
        refusal = PatchRefusal::IndexOfAnotherFile;
        return false;
    }
    struct Local {
        std::filesystem::path path;
        bool inPlace;
    };
    std::vector<Local> locals;
    if (IsFile(request.target)) locals.push_back({request.target, false});
    for (const auto& other : request.otherSources) {
        if (IsFile(other)) locals.push_back({other, false});
    }
    if (IsFile(request.download)) locals.push_back({request.download, true});
    if (locals.empty()) {
        refusal = PatchRefusal::NothingLocal;
        return false;
    }

    std::vector<ChunkIndex> indexes(locals.size());
    std::vector<PatchSource> sources;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        std::string error;
        const bool indexed =
            locals[i].inPlace
                ? IndexInPlace(locals[i].path, remote, stopped, indexes[i])
                : BuildChunkIndexOfFile(locals[i].path, remote.parameters, indexes[i], error, WholeFileDigest::Skip,
                                        stopped);
        if (!indexed) {
            refusal = stopped && stopped() ? PatchRefusal::Stopped : PatchRefusal::Unreadable;
            return false;
        }
        sources.push_back({&indexes[i], locals[i].inPlace});
    }
    PreparedPatch result;
    result.plan = MakePatchPlan(remote, sources);
    if (!IsPatchWorthIt(result.plan, remote.fileSize, request.indexSize)) {
        refusal = PatchRefusal::NotWorthIt;
        return false;
    }
    for (const Local& local : locals) result.sources.push_back(local.path);
    prepared = std::move(result);
    return true;
}

bool ApplyPatch(const FilePatchRequest& request, const ChunkIndex& remote, const PreparedPatch& prepared,
                const RangeFetcher& fetchRanges, const std::function<bool()>& stopped, PatchFailure& failure,
                DWORD& code) {
    const auto fail = [&](PatchFailure step) {
        failure = step;
        return false;
    };
    failure = PatchFailure::None;
    code = ERROR_SUCCESS;
    const PatchPlan& plan = prepared.plan;
    PatchFile file;
    if (!file.Open(request.download, code)) return fail(PatchFailure::Open);
    WrittenSteps steps(plan);
    file.Track(&steps);
    // The whole file's digest follows the written steps in file order, so its pass over the file
    // runs while the ranges still arrive rather than after them.
    InOrderDigest digest(request.download, plan, steps);

    // The local copies are written beside the range requests; a failed range ends the copy too.
    std::atomic<bool> fetchFailed{false};
    const std::function<bool()> copyStopped = [&] { return fetchFailed.load() || (stopped && stopped()); };
    bool copied = false;
    DWORD copyCode = ERROR_SUCCESS;
    const auto copy = [&]() noexcept {
        try {
            copied = file.CopyLocalSteps(plan, prepared.sources, copyStopped, copyCode);
        } catch (...) {
            copied = false;
            copyCode = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!copied) steps.Abort();
    };
    std::thread copier;
    try {
        copier = std::thread(copy);
    } catch (const std::exception&) {
        copy();
    }
    bool fetched = true;
    bool fetchSkipped = false;
    if (plan.fetchCount > 0) {
        // A patch stopped before its first request sends none.
        if (stopped && stopped()) {
            fetched = false;
            fetchSkipped = true;
        } else {
            try {
                fetched = fetchRanges(plan, remote, file);
            } catch (...) {
                fetched = false;
            }
        }
    }
    if (!fetched) {
        fetchFailed = true;
        steps.Abort();
    }
    if (copier.joinable()) copier.join();
    // A copy that ended only because a range failed is the range's failure.
    if (!copied && (fetched || fetchSkipped || copyCode != ERROR_CANCELLED)) {
        code = copyCode;
        return fail(PatchFailure::Copy);
    }
    if (!fetched) {
        if (fetchSkipped) code = ERROR_CANCELLED;
        return fail(PatchFailure::Fetch);
    }
    steps.MarkAll();
    if (!file.Finish(remote.fileSize, code)) return fail(PatchFailure::Finish);
    file.Close();

    // The pieces were checked one by one; the whole is checked as any download is.
    std::string wholeDigest;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(request.download, sizeError);
    if (!digest.Result(wholeDigest) || sizeError || size != request.size || wholeDigest != request.sha256) {
        code = ERROR_INVALID_DATA;
        return fail(PatchFailure::Verify);
    }
    return true;
}

}  // namespace quorvel
