#include "net/transfer_sinks.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "util/exception_boundary.h"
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
    return Guarded(
        [&] {
            body_.append(data, size);
            return true;
        },
        [&](std::uint32_t) {
            std::string().swap(body_);  // give back what a body too large for memory took
            code = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        });
}

bool MemorySink::Finish(DWORD&) { return true; }

bool FileSink::Fail(FileSinkFailure failure, DWORD& code, DWORD value) {
    failure_ = failure;
    code = value != ERROR_SUCCESS ? value : ERROR_INTERNAL_ERROR;
    return false;
}

bool FileSink::Begin(std::uint64_t offset, DWORD& code) {
    failure_ = FileSinkFailure::None;
    digest_.clear();
    if (offset > 0) {
        // A resumed body goes on after exactly the bytes this sink wrote and hashed.
        if (!out_ || offset != written_) return Fail(FileSinkFailure::Write, code, ERROR_INTERNAL_ERROR);
        return true;
    }
    out_.reset();
    written_ = 0;
    hash_.Reset();
    std::uint32_t folderCode = 0;
    if (!EnsureParentDirectory(target_, folderCode)) return Fail(FileSinkFailure::CreateFolder, code, folderCode);
    // Shared as the runtime's file streams share, so nothing that reads the file meanwhile changes.
    out_.reset(CreateFileW(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out_) return Fail(FileSinkFailure::Open, code, GetLastError());
    touched_ = true;
    return true;
}

bool FileSink::Continue(std::uint64_t held, const std::function<bool()>& stopped, DWORD& code) {
    out_.reset();
    written_ = 0;
    hash_.Reset();
    digest_.clear();
    failure_ = FileSinkFailure::None;
    const auto refuse = [&](DWORD value) {
        hash_.Reset();
        code = value != ERROR_SUCCESS ? value : ERROR_INTERNAL_ERROR;
        return false;
    };
    UniqueFile file(CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return refuse(GetLastError());
    constexpr DWORD kReadBytes = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBytes]);
    if (!buffer) return refuse(ERROR_NOT_ENOUGH_MEMORY);
    for (std::uint64_t done = 0; done < held;) {
        if (stopped && stopped()) return refuse(ERROR_CANCELLED);
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(held - done, kReadBytes));
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.get(), wanted, &read, nullptr)) return refuse(GetLastError());
        if (read == 0) return refuse(ERROR_HANDLE_EOF);
        hash_.Update(buffer.get(), read);
        done += read;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(held);
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
        return refuse(GetLastError());
    }
    out_ = std::move(file);
    written_ = held;
    touched_ = true;
    return true;
}

bool FileSink::Write(const char* data, std::size_t size, DWORD& code) {
    if (!out_) return Fail(FileSinkFailure::Write, code, ERROR_INVALID_HANDLE);
    for (std::size_t done = 0; done < size;) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(out_.get(), data + done, piece, &wrote, nullptr)) {
            return Fail(FileSinkFailure::Write, code, GetLastError());
        }
        // A write that takes nothing and says nothing would never end.
        if (wrote == 0) return Fail(FileSinkFailure::Write, code, ERROR_WRITE_FAULT);
        done += wrote;
    }
    hash_.Update(data, size);
    written_ += size;
    return true;
}

bool FileSink::Finish(DWORD& code) {
    if (!out_) return Fail(FileSinkFailure::Write, code, ERROR_INVALID_HANDLE);
    // Closing writes nothing more, but a failure there still means the file on disk may not be
    // what was received.
    if (!CloseHandle(out_.release())) return Fail(FileSinkFailure::Write, code, GetLastError());
    // A digest that cannot be had leaves it empty, which matches no manifest entry.
    if (!hash_.Finish(digest_)) digest_.clear();
    return true;
}

}  // namespace quorvel
