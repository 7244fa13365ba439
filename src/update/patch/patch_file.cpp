/*
 * Rebuilds a file from a patch plan by positioned reads and writes, while a digest of the result
 * follows behind. Copied steps and fetched ranges are each reported once their last byte is in the
 * file. The digest takes the steps in plan order and sleeps on WrittenSteps until the one it needs
 * is marked or the run is aborted, so it can work beside the writers. Open comes first; Finish
 * sets the size and flushes once writing is over.
 */
#include "update/patch/patch_file.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "util/sha256.h"

namespace quorvel {

namespace {

// Small enough that the copy and the digest beside the range requests add little to the working set.
constexpr std::size_t kCopyBufferBytes = 256 * 1024;

// Splits a 64-bit offset into the halves Windows takes: 0x100000010 becomes Offset 0x10 and
// OffsetHigh 1. Naming the position in each call keeps reads and writes on a shared handle
// independent of the file pointer.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Reads exactly `size` bytes at `offset`; a file that ends before counts as a failure.
bool ReadAt(HANDLE file, std::uint64_t offset, void* data, DWORD size, DWORD& code) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD read = 0;
        if (!ReadFile(file, bytes, size, &read, &at)) {
            code = GetLastError();
            return false;
        }
        // A short read just continues the loop, but a read of nothing makes no progress and would
        // repeat forever.
        if (read == 0) {
            code = ERROR_HANDLE_EOF;
            return false;
        }
        bytes += read;
        offset += read;
        size -= read;
    }
    return true;
}

}  // namespace

WrittenSteps::WrittenSteps(const PatchPlan& plan) : plan_(plan), written_(plan.operations.size(), false) {
    // Kept bytes are already in the file and CopyLocalSteps passes them over, so they count as
    // written from the start; otherwise WaitFor would block on them.
    for (std::size_t i = 0; i < plan.operations.size(); ++i) {
        if (plan.operations[i].step == PatchStep::KeepInPlace) written_[i] = true;
    }
}

// The binary search relies on the operations being sorted by targetOffset. An offset where no step
// starts is ignored, so a step must be reported by its first byte.
void WrittenSteps::MarkAt(std::uint64_t targetOffset) {
    const auto& operations = plan_.operations;
    const auto found = std::lower_bound(operations.begin(), operations.end(), targetOffset,
                                        [](const PatchOperation& operation, std::uint64_t offset) {
                                            return operation.targetOffset < offset;
                                        });
    if (found == operations.end() || found->targetOffset != targetOffset) return;
    std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(found - operations.begin())] = true;
    changed_.notify_all();
}

void WrittenSteps::MarkAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.assign(written_.size(), true);
    changed_.notify_all();
}

// Ends a wait in progress and those that follow: WaitFor then returns false even for a step
// already written.
void WrittenSteps::Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

bool WrittenSteps::WaitFor(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || written_.at(index); });
    return !aborted_;
}

// OPEN_ALWAYS creates a missing file but leaves the content of an existing one, which KeepInPlace
// steps depend on.
bool PatchFile::Open(const std::filesystem::path& download, DWORD& code) {
    // Readers may share it (a check of the finished file); no other writer.
    file_.reset(CreateFileW(download.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        code = GetLastError();
        return false;
    }
    return true;
}

bool PatchFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size, DWORD& code) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile counts in a DWORD, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!WriteFile(file_.get(), bytes, piece, &written, &at)) {
            code = GetLastError();
            return false;
        }
        if (written == 0) {
            code = ERROR_WRITE_FAULT;
            return false;
        }
        bytes += written;
        offset += written;
        size -= written;
    }
    return true;
}

bool PatchFile::CopyLocalSteps(const PatchPlan& plan, const std::vector<std::filesystem::path>& sources,
                               const std::function<bool()>& stopped, DWORD& code) {
    LocalSources opened(sources);
    std::unique_ptr<char[]> buffer;
    for (const PatchOperation& operation : plan.operations) {
        if (operation.step != PatchStep::CopyLocal) continue;
        if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
        if (!CopyStep(operation, opened, buffer.get(), stopped, code)) return false;
    }
    return true;
}

// Hashes the target by reading it back from the file. `stopped` is asked between pieces, not
// during WaitFor, so when a writer gives up, Abort on `steps` is what frees a digest waiting for
// its step.
bool PatchFile::DigestInOrder(const PatchPlan& plan, WrittenSteps& steps, const std::function<bool()>& stopped,
                              std::string& digest, DWORD& code) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
    Sha256 hash;
    std::uint64_t hashed = 0;
    for (std::size_t i = 0; i < plan.operations.size(); ++i) {
        const PatchOperation& operation = plan.operations[i];
        // The steps must cover the target without gap or overlap: after 100 bytes at offset 0 the
        // next step has to start at 100, and one at 120 ends with ERROR_INVALID_DATA.
        if (operation.targetOffset != hashed) {
            code = ERROR_INVALID_DATA;
            return false;
        }
        if (!steps.WaitFor(i)) {
            code = ERROR_CANCELLED;
            return false;
        }
        for (std::uint64_t done = 0; done < operation.length;) {
            if (stopped && stopped()) {
                code = ERROR_CANCELLED;
                return false;
            }
            const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(operation.length - done, kCopyBufferBytes));
            if (!ReadAt(file_.get(), operation.targetOffset + done, buffer.get(), piece, code)) return false;
            hash.Update(buffer.get(), piece);
            done += piece;
        }
        hashed += operation.length;
    }
    if (!hash.Finish(digest)) {
        code = ERROR_INVALID_DATA;
        return false;
    }
    return true;
}

bool PatchFile::CopyStep(const PatchOperation& operation, LocalSources& sources, char* buffer,
                         const std::function<bool()>& stopped, DWORD& code) {
    const HANDLE source = sources.Get(operation.source, code);
    if (source == nullptr) return false;
    for (std::uint64_t done = 0; done < operation.length;) {
        if (stopped && stopped()) {
            code = ERROR_CANCELLED;
            return false;
        }
        const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(operation.length - done, kCopyBufferBytes));
        if (!ReadAt(source, operation.sourceOffset + done, buffer, piece, code) ||
            !WriteAt(operation.targetOffset + done, buffer, piece, code)) {
            return false;
        }
        done += piece;
    }
    // Reported only after the last piece, because a digest waiting for this step then reads all of
    // it.
    StepWritten(operation.targetOffset);
    return true;
}

HANDLE PatchFile::LocalSources::Get(std::size_t index, DWORD& code) {
    if (index >= paths_.size()) {
        code = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    UniqueFile& source = opened_[index];
    if (!source) {
        // Shared like the check phase's reading: another program merely holding it open is fine.
        source.reset(CreateFileW(paths_[index].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source) {
            code = GetLastError();
            return nullptr;
        }
    }
    return source.get();
}

// Cuts or extends the file to `size`, so the tail of a longer old copy goes away, then flushes it.
// It belongs after the last write, since later bytes could lengthen the file again and would miss
// the flush.
bool PatchFile::Finish(std::uint64_t size, DWORD& code) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(file_.get(), FileEndOfFileInfo, &end, sizeof end) ||
        !FlushFileBuffers(file_.get())) {
        code = GetLastError();
        return false;
    }
    return true;
}

FetchedRangeWriter::FetchedRangeWriter(PatchFile& file, const ChunkIndex& remote, const PatchOperation& fetch)
    : file_(file), check_(remote, fetch), start_(fetch.targetOffset), next_(fetch.targetOffset) {}

// Takes the range's bytes in order and without gaps, since next_ advances by the size of each
// piece. The check comes before the write, so a piece it refuses never reaches the file. The
// finished range is reported by start_, because next_ has by then moved past the step's offset.
bool FetchedRangeWriter::Write(const void* data, std::size_t size, DWORD& code) {
    if (!check_.Update(data, size)) {
        code = ERROR_INVALID_DATA;
        return false;
    }
    if (!file_.WriteAt(next_, data, size, code)) return false;
    next_ += size;
    if (check_.Complete()) file_.StepWritten(start_);
    return true;
}

}  // namespace quorvel
