// The Linux side's name for a Windows path under Wine, for the shell scripts and Linux programs
// that the tests start.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

// Through Wine's own mapping ("Z:\work\x" -> "/work/x", any other drive to its target); empty
// outside Wine or when the path has no Unix name.
std::string UnixPath(const std::filesystem::path& path);

}  // namespace quorvel::test
