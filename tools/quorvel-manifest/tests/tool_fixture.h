// Fixtures of the tool's tests, on both builds: a scratch client folder (made under the system's
// temporary folder, removed with everything in it at the end of the test) and a run of the tool's
// command line.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "client_files.h"
#include "commands.h"

namespace quorvel::tool::test {

inline std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("quorvel-manifest-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // `relative` is UTF-8 with '/' separators.
    std::filesystem::path Write(const std::string& relative, const std::string& bytes) const {
        EXPECT_TRUE(TryWrite(relative, bytes)) << relative;
        return path_ / Utf8Path(relative);
    }

    // False when this platform cannot make a file of that name (Windows refuses ':' and the like).
    bool TryWrite(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path file = path_ / Utf8Path(relative);
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes;
            if (!out.good()) return false;
        }
        // The name must be there as written, not folded into another one.
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
            if (entry.path().filename() == file.filename()) return entry.is_regular_file(error);
        }
        return false;
    }

private:
    std::filesystem::path path_;
};

// SHA-256 of "abc" and of nothing, the standard test vectors.
inline constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What one run of the tool's command line printed and returned.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline Result RunTool(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.status = RunCommandLine(arguments, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// `size` bytes from a fixed seed, the same on every run and platform.
inline std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The whole file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& file) {
    std::string bytes;
    ReadWholeFile(file, bytes);
    return bytes;
}

}  // namespace quorvel::tool::test
