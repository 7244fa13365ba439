// The Linux side of an end-to-end test, reached through Wine's ability to start a Unix program:
// shell scripts (xdotool, ImageMagick, `wine reg query`), a private Xvfb display, screenshots.
// Everything started here has a bounded lifetime and is stopped by its process id.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/unix_path.h"

namespace quorvel::test {

struct ShellResult {
    bool finished = false;  // false: it did not end within the time allowed
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `script` with /bin/sh in `workDir` (a folder on the Z: drive) and waits for it to end.
ShellResult RunShell(const std::filesystem::path& workDir, const std::string& script,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Starts `script` with /bin/sh in `workDir` and returns at once; its output goes to `logName`.
void StartShell(const std::filesystem::path& workDir, const std::string& script, const std::string& logName);

// A private Xvfb screen of 1280 x 800 for one test, so that no other test's windows cover the
// launcher or take its clicks. Ends by itself after five minutes at the latest.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::filesystem::path& workDir);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

    // Runs a shell script with DISPLAY set to this screen.
    ShellResult Run(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    void Click(int x, int y) const;
    void MoveMouse(int x, int y) const;

private:
    std::filesystem::path workDir_;
    std::string name_;
    std::string pid_;
};

struct Pixel {
    int r = 0;
    int g = 0;
    int b = 0;
};

// A screenshot of a whole screen, kept as a PNG and readable pixel by pixel.
class Screenshot {
public:
    // Takes the shot and saves it as `png` (a Windows path).
    Screenshot(const PrivateDisplay& display, const std::filesystem::path& png);
    bool ok() const { return !rgb_.empty(); }
    Pixel At(int x, int y) const;

private:
    std::string rgb_;
    int width_ = 1280;
};

bool Near(Pixel actual, Pixel expected, int tolerance);

}  // namespace quorvel::test
