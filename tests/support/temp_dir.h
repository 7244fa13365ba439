// A fresh folder under the system's temporary directory, removed with everything in it at the end
// of the test that made it.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);
// `size` bytes that do not repeat within a read buffer, so a byte out of place shows.
std::string PatternBytes(std::size_t size);

}  // namespace quorvel::test
