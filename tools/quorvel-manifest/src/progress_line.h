// check-site's progress on standard error: files and bytes so far, at most once a second, one
// flushed line each, so a pipe or a log file shows it as it happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace quorvel::tool {

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `out` may be null (no progress). `clock` is injected by tests.
    ProgressLine(std::ostream* out, std::size_t totalFiles, std::uint64_t totalBytes, Clock clock = {});

    // The bytes of the file in hand so far.
    void Bytes(std::uint64_t ofCurrentFile);
    // The file in hand is done with `bytes` counted.
    void FileDone(std::uint64_t bytes);

private:
    void MaybePrint();

    std::ostream* out_;
    std::size_t totalFiles_;
    std::uint64_t totalBytes_;
    Clock clock_;
    std::size_t filesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t current_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// "1.5 MB", "980 bytes": sizes as an operator reads them (decimal units).
std::string ReadableBytes(std::uint64_t bytes);

}  // namespace quorvel::tool
