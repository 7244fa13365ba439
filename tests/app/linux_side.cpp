#include "linux_side.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/temp_dir.h"
#include "support/unix_path.h"
#include "support/wait_for.h"
#include "util/handles.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

std::string UniqueName(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

// Wine starts a Unix program given by its path; no handle comes back, so the script reports its
// end through a file that appears in one rename.
bool LaunchShell(const fs::path& workDir, const std::string& scriptName, const std::string& logName,
                 const std::string& doneName) {
    const std::string dir = UnixPath(workDir);
    std::string command = "/bin/sh -c \"cd '" + dir + "' && sh ./" + scriptName + " > ./" + logName + " 2>&1";
    if (!doneName.empty()) command += "; echo $? > ./" + doneName + ".tmp; mv ./" + doneName + ".tmp ./" + doneName;
    command += "\"";
    return StartUnixProgram(command);
}

}  // namespace

ShellResult RunShell(const fs::path& workDir, const std::string& script, std::chrono::milliseconds timeout) {
    ShellResult result;
    const std::string name = UniqueName("run");
    WriteFileBytes(workDir / (name + ".sh"), script);
    if (!LaunchShell(workDir, name + ".sh", name + ".log", name + ".done")) return result;
    if (!WaitFor([&] { return fs::exists(workDir / (name + ".done")); }, timeout, std::chrono::milliseconds(20))) {
        result.output = ReadFileBytes(workDir / (name + ".log"));
        return result;
    }
    result.finished = true;
    result.exitCode = std::atoi(ReadFileBytes(workDir / (name + ".done")).c_str());
    result.output = ReadFileBytes(workDir / (name + ".log"));
    std::error_code ignored;
    for (const char* suffix : {".sh", ".log", ".done"}) fs::remove(workDir / (name + suffix), ignored);
    return result;
}

void StartShell(const fs::path& workDir, const std::string& script, const std::string& logName) {
    const std::string name = UniqueName("start");
    WriteFileBytes(workDir / (name + ".sh"), script);
    LaunchShell(workDir, name + ".sh", logName, "");
}

PrivateDisplay::PrivateDisplay(const fs::path& workDir) : workDir_(workDir) {
    // Xvfb picks a free display number itself and writes it to the descriptor given.
    const ShellResult started = RunShell(workDir_,
                                         "rm -f display.txt\n"
                                         "timeout 300 Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                         "3>display.txt >/dev/null 2>&1 </dev/null &\n"
                                         "echo $! > xvfb.pid\n"
                                         "for i in $(seq 1 100); do [ -s display.txt ] && break; sleep 0.1; done\n"
                                         "cat display.txt\n");
    if (!started.finished) return;
    pid_ = ReadFileBytes(workDir_ / "xvfb.pid");
    std::string number;
    for (char c : started.output) {
        if (c >= '0' && c <= '9') number += c;
    }
    if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
    if (!pid_.empty()) RunShell(workDir_, "kill " + pid_ + " 2>/dev/null; true\n", std::chrono::seconds(10));
}

ShellResult PrivateDisplay::Run(const std::string& script, std::chrono::milliseconds timeout) const {
    return RunShell(workDir_, "export DISPLAY=" + name_ + "\n" + script, timeout);
}

void PrivateDisplay::Click(int x, int y) const {
    Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1\n");
}

void PrivateDisplay::MoveMouse(int x, int y) const {
    Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + "\n");
}

Screenshot::Screenshot(const PrivateDisplay& display, const fs::path& png) {
    const std::string raw = UnixPath(png) + ".rgb";
    const ShellResult shot = display.Run("import -window root '" + UnixPath(png) + "' && convert '" + UnixPath(png) +
                                         "' -depth 8 'rgb:" + raw + "'\n");
    if (!shot.finished || shot.exitCode != 0) return;
    fs::path rawPath = png;
    rawPath += ".rgb";
    rgb_ = ReadFileBytes(rawPath);
    std::error_code ignored;
    fs::remove(rawPath, ignored);
}

Pixel Screenshot::At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
    if (at + 2 >= rgb_.size()) return Pixel{-1, -1, -1};
    return Pixel{static_cast<unsigned char>(rgb_[at]), static_cast<unsigned char>(rgb_[at + 1]),
                 static_cast<unsigned char>(rgb_[at + 2])};
}

bool Near(Pixel actual, Pixel expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

}  // namespace quorvel::test
