#include "update/transfer_sinks.h"

#include <new>
#include <stdexcept>

#include "util/paths.h"

namespace quorvel {

bool MemorySink::Begin(std::uint64_t offset, DWORD& code) {
    if (offset > body_.size()) {
        code = ERROR_INTERNAL_ERROR;
        return false;
    }
    body_.resize(static_cast<std::size_t>(offset));
    return true;
}

bool MemorySink::Write(const char* data, std::size_t size, DWORD& code) {
    try {
        body_.append(data, size);
        return true;
    } catch (const std::exception&) {
        std::string().swap(body_);  // give back what a body too large for memory took
        code = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
}

bool MemorySink::Finish(DWORD&) { return true; }

bool FileSink::Fail(FileSinkFailure failure, DWORD& code, DWORD value) {
    failure_ = failure;
    code = value;
    return false;
}

bool FileSink::Begin(std::uint64_t offset, DWORD& code) {
    failure_ = FileSinkFailure::None;
    digest_.clear();
    if (offset > 0) {
        // A resumed body goes on after exactly the bytes this sink wrote and hashed.
        if (!out_.is_open() || offset != written_) return Fail(FileSinkFailure::Write, code, ERROR_INTERNAL_ERROR);
        return true;
    }
    if (out_.is_open()) out_.close();
    out_.clear();
    written_ = 0;
    hash_.Reset();
    if (!EnsureParentDirectory(target_)) return Fail(FileSinkFailure::CreateFolder, code, ERROR_PATH_NOT_FOUND);
    out_.open(target_, std::ios::binary | std::ios::trunc);
    if (!out_.is_open()) return Fail(FileSinkFailure::Open, code, ERROR_ACCESS_DENIED);
    return true;
}

bool FileSink::Write(const char* data, std::size_t size, DWORD& code) {
    out_.write(data, static_cast<std::streamsize>(size));
    if (out_.fail()) return Fail(FileSinkFailure::Write, code, ERROR_WRITE_FAULT);
    hash_.Update(data, size);
    written_ += size;
    return true;
}

bool FileSink::Finish(DWORD& code) {
    out_.flush();
    // Closing writes nothing more after the flush, but a failure there still means the file on
    // disk may not be what was received.
    if (out_.fail()) return Fail(FileSinkFailure::Write, code, ERROR_WRITE_FAULT);
    out_.close();
    if (out_.fail()) return Fail(FileSinkFailure::Write, code, ERROR_WRITE_FAULT);
    // A digest that cannot be had leaves it empty, which matches no manifest entry.
    if (!hash_.Finish(digest_)) digest_.clear();
    return true;
}

}  // namespace quorvel
