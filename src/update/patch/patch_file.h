// The download file of a patch, written in place at the offsets of its plan: the local copies, then
// each fetched range as it arrives (several at once), then cut to the new size. What it holds is
// only a candidate: the run checks the whole file against the manifest before it replaces anything.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "update/patch/patch_plan.h"
#include "util/handles.h"

namespace quorvel {

// Which steps of a plan are in the download file already, so that the whole file's digest can be
// taken in file order while later parts still arrive. A step counts once its bytes are written and,
// for a fetched range, checked; nothing writes to it after that.
class WrittenSteps {
public:
    // KeepInPlace steps are there from the start. `plan` must outlive this.
    explicit WrittenSteps(const PatchPlan& plan);

    // The step that starts at `targetOffset`; offsets of no step are ignored.
    void MarkAt(std::uint64_t targetOffset);
    void MarkAll();
    // Ends every wait with false, for good: the patch failed or was stopped.
    void Abort();
    // Blocks until step `index` is written (true) or Abort (false).
    bool WaitFor(std::size_t index);

private:
    const PatchPlan& plan_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> written_;
    bool aborted_ = false;
};

class PatchFile {
public:
    // Opens `download` for writing, created when missing and keeping what it holds, so the parts an
    // interrupted run left stay where they are. False with the Windows error.
    bool Open(const std::filesystem::path& download, DWORD& code);

    // Writes at `offset`; several threads may write parts that do not overlap at once, while
    // another reads back parts already written.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, DWORD& code);

    // Steps written from now on are marked in `steps` (which must outlive the file's use).
    void Track(WrittenSteps* steps) { steps_ = steps; }
    void StepWritten(std::uint64_t targetOffset) {
        if (steps_ != nullptr) steps_->MarkAt(targetOffset);
    }

    // Carries out every CopyLocal step of `plan`, reading `sources` (in the plan's order; the
    // download file itself may be among them, its steps are KeepInPlace). `stopped` is asked
    // between pieces; when it says so the copy ends with ERROR_CANCELLED.
    bool CopyLocalSteps(const PatchPlan& plan, const std::vector<std::filesystem::path>& sources,
                        const std::function<bool()>& stopped, DWORD& code);

    // The SHA-256 of the whole file as its plan lays it out, read back step by step in file order
    // as `steps` says each is written, so the one pass over the file that hashing costs runs while
    // the other steps are still being written. False with ERROR_CANCELLED once `steps` is aborted
    // or `stopped` says so,
    // with ERROR_INVALID_DATA when the steps do not cover the file from byte 0 on or the hashing
    // service failed, or with the read's Windows error. `stopped` is asked between pieces, as in
    // the copy.
    bool DigestInOrder(const PatchPlan& plan, WrittenSteps& steps, const std::function<bool()>& stopped,
                       std::string& digest, DWORD& code);

    // Cuts or extends the file to `size` and flushes it to the disk.
    bool Finish(std::uint64_t size, DWORD& code);

    // Closes the file; Open may follow.
    void Close() { file_.reset(); }

private:
    // The local files of a plan, each opened the first time a step reads it.
    class LocalSources {
    public:
        explicit LocalSources(const std::vector<std::filesystem::path>& paths)
            : paths_(paths), opened_(paths.size()) {}
        // Null with the Windows error (ERROR_INVALID_PARAMETER for an index out of range).
        HANDLE Get(std::size_t index, DWORD& code);

    private:
        const std::vector<std::filesystem::path>& paths_;
        std::vector<UniqueFile> opened_;
    };

    bool CopyStep(const PatchOperation& operation, LocalSources& sources, char* buffer,
                  const std::function<bool()>& stopped, DWORD& code);

    UniqueFile file_;
    WrittenSteps* steps_ = nullptr;
};

// The body of one Fetch step on its way into the patch file: checked chunk by chunk against the
// remote index and written at its place as it comes. A range that fails its check leaves bytes
// that no later step trusts: the run falls back to the whole download, and a later run takes from
// a leftover download file only chunks whose digests match.
class FetchedRangeWriter {
public:
    // `file` and `remote` must outlive the writer.
    FetchedRangeWriter(PatchFile& file, const ChunkIndex& remote, const PatchOperation& fetch);

    // False, with ERROR_INVALID_DATA, once the bytes go beyond the range or a chunk's digest
    // differs; false with the Windows error when the write fails.
    bool Write(const void* data, std::size_t size, DWORD& code);
    // True when the whole range arrived and every chunk matched.
    bool Complete() const { return check_.Complete(); }

private:
    PatchFile& file_;
    FetchedRangeCheck check_;
    std::uint64_t start_;
    std::uint64_t next_;
};

}  // namespace quorvel
