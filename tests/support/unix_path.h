// The Linux side's name for a Windows path under Wine, for the shell scripts and Linux programs
// that the tests start, and a link made on that side.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvel::test {

// Through Wine's own mapping ("Z:\work\x" -> "/work/x", any other drive to its target); empty
// outside Wine or when the path has no Unix name.
std::string UnixPath(const std::filesystem::path& path);

// Starts a Unix program through Wine (a command line naming it by its Unix path, UTF-8). Wine
// gives no handle that could be waited on for it: the caller waits for its effect.
bool StartUnixProgram(const std::string& command);

// A symbolic link on the Linux side from `link` (in a folder that exists) to the Unix file
// `unixTarget`, made and removed by the Unix `ln` and `rm` that Wine starts: Wine's own
// CreateSymbolicLinkW makes no Unix link, and Wine can neither read the attributes of a link to a
// device such as /dev/full nor delete it. Remove it before the folder it is in.
class UnixSymlink {
public:
    UnixSymlink(std::filesystem::path link, const std::string& unixTarget);
    ~UnixSymlink() { Remove(); }
    UnixSymlink(const UnixSymlink&) = delete;
    UnixSymlink& operator=(const UnixSymlink&) = delete;

    // The link is there (false: it could not be made within a few seconds).
    bool ok() const { return made_; }
    // Removes it and waits, a bounded time, until it is gone.
    void Remove();

private:
    std::filesystem::path link_;
    bool made_ = false;
};

}  // namespace quorvel::test
