// The download file of a patch, written in place at the offsets of its plan: the local copies, then
// each fetched range as it arrives (several at once), then cut to the new size. What it holds is
// only a candidate: the run checks the whole file against the manifest before it replaces anything.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "update/patch_plan.h"
#include "util/handles.h"

namespace quorvel {

class PatchFile {
public:
    // Opens `download` for writing, created when missing and keeping what it holds, so the parts an
    // interrupted run left stay where they are. False with the Windows error.
    bool Open(const std::filesystem::path& download, DWORD& code);

    // Writes at `offset`; several threads may write parts that do not overlap at once.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, DWORD& code);

    // Carries out every CopyLocal step of `plan`, reading `sources` (in the plan's order; the
    // download file itself may be among them, its steps are KeepInPlace). `stopped` is asked
    // between pieces; when it says so the copy ends with ERROR_CANCELLED.
    bool CopyLocalSteps(const PatchPlan& plan, const std::vector<std::filesystem::path>& sources,
                        const std::function<bool()>& stopped, DWORD& code);

    // Cuts or extends the file to `size` and flushes it to the disk.
    bool Finish(std::uint64_t size, DWORD& code);

    // Closes the file; Open may follow.
    void Close() { file_.reset(); }

private:
    UniqueFile file_;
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
    std::uint64_t next_;
};

}  // namespace quorvel
