#include "update/file_patch.h"

#include <system_error>

#include "util/sha256.h"

namespace quorvel {

namespace {

bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

bool PreparePatch(const FilePatchRequest& request, const ChunkIndex& remote, PreparedPatch& prepared,
                  PatchRefusal& refusal) {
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
        if (!BuildChunkIndexOfFile(locals[i].path, remote.parameters, indexes[i], error, WholeFileDigest::Skip)) {
            refusal = PatchRefusal::Unreadable;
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
    PatchFile file;
    if (!file.Open(request.download, code)) return fail(PatchFailure::Open);
    if (!file.CopyLocalSteps(prepared.plan, prepared.sources, stopped, code)) return fail(PatchFailure::Copy);
    if (prepared.plan.fetchCount > 0 && !fetchRanges(prepared.plan, remote, file)) return fail(PatchFailure::Fetch);
    if (!file.Finish(remote.fileSize, code)) return fail(PatchFailure::Finish);
    file.Close();

    // The pieces were checked one by one; the whole is checked as any download is.
    std::string digest;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(request.download, sizeError);
    if (sizeError || size != request.size || !Sha256File(request.download, digest) || digest != request.sha256) {
        code = ERROR_INVALID_DATA;
        return fail(PatchFailure::Verify);
    }
    return true;
}

}  // namespace quorvel
