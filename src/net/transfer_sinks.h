// The two destinations of a transfer: a byte string in memory, and a file that is hashed as its
// bytes are written, so a download never has to be read back for its digest. The file is written
// through the platform's own calls, so a failure reports the system's code for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/http_get.h"
#include "util/handles.h"
#include "util/sha256.h"

namespace quorvel {

class MemorySink final : public TransferSink {
public:
    explicit MemorySink(std::string& body) : body_(body) {}

    bool Begin(std::uint64_t offset, DWORD& code) override;
    bool Write(const char* data, std::size_t size, DWORD& code) override;
    bool Finish(DWORD& code) override;
    std::size_t ChunkBytes() const override { return kMemoryChunkBytes; }

private:
    std::string& body_;
};

// Where a file sink stopped; the transfer itself only sees `TransferStep::Sink`, with the code the
// failing call gave (ERROR_DISK_FULL for a full disk, ERROR_SHARING_VIOLATION for a target held
// open, ...).
enum class FileSinkFailure { None, CreateFolder, Open, Write };

class FileSink final : public TransferSink {
public:
    explicit FileSink(std::filesystem::path target) : target_(std::move(target)) {}

    bool Begin(std::uint64_t offset, DWORD& code) override;
    bool Write(const char* data, std::size_t size, DWORD& code) override;
    bool Finish(DWORD& code) override;
    std::size_t ChunkBytes() const override { return kFileChunkBytes; }

    // Takes up the file as an earlier transfer left it: its first `held` bytes are read back into
    // the digest (`stopped` asked between reads) and whatever lies after them is cut off, so that a
    // resumed body (Begin(held)) goes on after them. False when the file is shorter or cannot be
    // read, or `stopped` said so; the sink is then as new, and a Begin(0) starts the file over.
    bool Continue(std::uint64_t held, const std::function<bool()>& stopped, DWORD& code);

    const std::filesystem::path& target() const { return target_; }
    FileSinkFailure failure() const { return failure_; }
    std::uint64_t written() const { return written_; }
    // Begin or Continue has taken the file in hand: from then on it holds its first written() bytes
    // (and perhaps a few more of a write that failed); until then it is as the sink found it.
    bool touched() const { return touched_; }
    // The SHA-256 of the bytes written, after a successful `Finish`.
    const std::string& digest() const { return digest_; }

private:
    bool Fail(FileSinkFailure failure, DWORD& code, DWORD value);

    std::filesystem::path target_;
    UniqueFile out_;
    Sha256 hash_;
    std::uint64_t written_ = 0;
    bool touched_ = false;
    std::string digest_;
    FileSinkFailure failure_ = FileSinkFailure::None;
};

}  // namespace quorvel
