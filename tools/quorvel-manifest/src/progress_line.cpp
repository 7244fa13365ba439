#include "progress_line.h"

#include <cstdio>
#include <iterator>
#include <ostream>

namespace quorvel::tool {

ProgressLine::ProgressLine(std::ostream* out, std::size_t totalFiles, std::uint64_t totalBytes, Clock clock)
    : out_(out), totalFiles_(totalFiles), totalBytes_(totalBytes), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    last_ = clock_();
}

void ProgressLine::Bytes(std::uint64_t ofCurrentFile) {
    current_ = ofCurrentFile;
    MaybePrint();
}

void ProgressLine::FileDone(std::uint64_t bytes) {
    ++filesDone_;
    bytesDone_ += bytes;
    current_ = 0;
    MaybePrint();
}

void ProgressLine::MaybePrint() {
    if (out_ == nullptr) return;
    const auto now = clock_();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    *out_ << "check-site: " << filesDone_ << " of " << totalFiles_ << " files, " << ReadableBytes(bytesDone_ + current_)
          << " of " << ReadableBytes(totalBytes_) << "\n";
    out_->flush();
}

std::string ReadableBytes(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace quorvel::tool
