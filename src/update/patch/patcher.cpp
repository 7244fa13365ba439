#include "update/patch/patcher.h"

#include <fstream>
#include <system_error>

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
                  PatchRefusal& refusal, const std::function<bool()>& stopped, ThreadPool* pool) {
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

    // Every chunk is at least the minimum long, so a copy's size bounds its records before it is read.
    for (const Local& local : locals) {
        if (local.inPlace) continue;  // read at the remote index's own chunks
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(local.path, error);
        if (error || remote.parameters.minSize == 0 || size / remote.parameters.minSize + 1 > kMaxLocalChunkRecords) {
            refusal = error ? PatchRefusal::Unreadable : PatchRefusal::TooManyChunks;
            return false;
        }
    }

    std::vector<ChunkIndex> indexes(locals.size());
    std::vector<PatchSource> sources;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        std::string error;
        const bool indexed =
            locals[i].inPlace
                ? IndexInPlace(locals[i].path, remote, stopped, indexes[i])
                : BuildChunkIndexOfFile(locals[i].path, remote.parameters, indexes[i], error, WholeFileDigest::Skip,
                                        stopped, pool);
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

namespace {

// The whole file's digest, taken on a thread of the pool while the rest of the patch is written;
// aborted and waited for when the patch ends early.
class DigestBeside {
public:
    DigestBeside(PatchFile& file, const PatchPlan& plan, WrittenSteps& steps, const std::function<bool()>& stopped,
                 ThreadPool& pool)
        : file_(file), plan_(plan), steps_(steps), stopped_(stopped), task_(pool) {
        // Without a thread free it is taken in Result, once everything is written.
        task_.Run([this] { Run(); });
    }
    ~DigestBeside() {
        steps_.Abort();
        task_.Wait();
    }
    DigestBeside(const DigestBeside&) = delete;
    DigestBeside& operator=(const DigestBeside&) = delete;

    // Once every step is written.
    bool Result(std::string& digest) {
        task_.Wait();
        digest = digest_;
        return ok_;
    }

private:
    void Run() noexcept {
        try {
            DWORD code = 0;
            ok_ = file_.DigestInOrder(plan_, steps_, stopped_, digest_, code);
        } catch (...) {
            ok_ = false;
        }
    }

    PatchFile& file_;
    const PatchPlan& plan_;
    WrittenSteps& steps_;
    const std::function<bool()>& stopped_;
    bool ok_ = false;
    std::string digest_;
    // Last, so that the task has ended before anything it uses goes.
    TaskGroup task_;
};

}  // namespace

bool ApplyPatch(const FilePatchRequest& request, const ChunkIndex& remote, const PreparedPatch& prepared,
                const RangeFetcher& fetchRanges, const std::function<bool()>& stopped, ThreadPool& digestPool,
                PatchFailure& failure, DWORD& code) {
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
    // The digest follows the copies and the ranges as they land, so its pass over the file
    // overlaps them and the flush instead of coming after.
    DigestBeside digest(file, plan, steps, stopped, digestPool);

    // The local copies first: they take a fraction of what the ranges take over a real link, and
    // they fill the file's start, which the digest needs first.
    if (!file.CopyLocalSteps(plan, prepared.sources, stopped, code)) return fail(PatchFailure::Copy);
    if (plan.fetchCount > 0) {
        if (stopped && stopped()) {
            code = ERROR_CANCELLED;
            return fail(PatchFailure::Fetch);
        }
        bool fetched = false;
        try {
            fetched = fetchRanges(plan, remote, file);
        } catch (...) {
            fetched = false;
        }
        if (!fetched) return fail(PatchFailure::Fetch);
    }
    // The fetcher vouches for every range it was given.
    steps.MarkAll();
    if (!file.Finish(remote.fileSize, code)) return fail(PatchFailure::Finish);

    // The pieces were checked one by one; the whole is checked as any download is.
    std::string wholeDigest;
    const bool hashed = digest.Result(wholeDigest);
    file.Close();
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(request.download, sizeError);
    if (!hashed || sizeError || size != request.size || wholeDigest != request.sha256) {
        code = ERROR_INVALID_DATA;
        return fail(PatchFailure::Verify);
    }
    return true;
}

}  // namespace quorvel
