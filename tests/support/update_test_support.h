// Helpers shared by the update suites: digests from a second SHA-256 implementation, manifest
// lines, a snapshot of a folder tree, a recorder for progress reports and a way to make large
// allocations fail for real.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/client_updater.h"
#include "util/handles.h"
#include "util/sha256_digest.h"

namespace quorvel {
// A digest in a failed expectation, as its hex.
void PrintTo(const Sha256Digest& digest, std::ostream* out);
}  // namespace quorvel

namespace quorvel::test {

// Through the legacy CryptoAPI, not the CNG code under test.
std::string Sha256Hex(std::string_view bytes);
Sha256Digest Sha256Of(std::string_view bytes);

// "path|size|sha256\n" for a file with that content; `path` is UTF-8 as in the manifest.
std::string ManifestLine(std::string_view path, std::string_view content);

// Every folder and file below `root` (relative path -> content and write time; folders map to
// "<dir>"), to show that nothing else was created, changed or removed.
struct TreeItem {
    std::string content;
    std::filesystem::file_time_type written;
    bool operator==(const TreeItem&) const = default;
};
using TreeSnapshot = std::map<std::wstring, TreeItem>;
TreeSnapshot SnapshotTree(const std::filesystem::path& root);

// A file of `size` zero bytes, made by moving its end: Wine on Linux makes it sparse, so a file of
// several GiB takes no room on the disk and reads as fast as memory.
void WriteZeroFile(const std::filesystem::path& file, std::uint64_t size);

// Files below `root` whose name ends with the temporary suffix.
std::vector<std::filesystem::path> TemporaryFilesBelow(const std::filesystem::path& root);

// Names such as ". " or "a " can be created below a folder but not opened again through ordinary
// Win32 paths (the trailing blank or dot is dropped, so the folder above is meant), and the
// runtime's directory iteration folds them too. These two walk and remove a tree with "\\?\"
// paths and FindFirstFileW, so every name is seen as it is. Paths returned are verbatim.
std::vector<std::wstring> ListTreeVerbatim(const std::filesystem::path& root);
void RemoveTreeVerbatim(const std::filesystem::path& root);
std::wstring VerbatimPath(const std::filesystem::path& path);

// One update run with no built-in host and no key: the configured address has no mirror and
// manifests are taken unsigned. On failure `error` gets the run's message; on success it is left
// as it was.
bool RunUpdate(const std::filesystem::path& client, const LauncherConfig& config, const UpdateProgressCallback& progress,
               const StopSignal& cancel, std::wstring& error, const HttpSessionOptions& transfers = UpdateSessionOptions());

// Points the launcher's folder in the user's profile (LOCALAPPDATA, where the record of verified
// files lives) at `folder` for as long as it lives, so a test's records are its own.
class ScopedLauncherProfile {
public:
    explicit ScopedLauncherProfile(const std::filesystem::path& folder);
    ~ScopedLauncherProfile();
    ScopedLauncherProfile(const ScopedLauncherProfile&) = delete;
    ScopedLauncherProfile& operator=(const ScopedLauncherProfile&) = delete;

private:
    std::optional<std::wstring> previous_;
};

// The update's session options with one attempt per request, for cases about what one failure
// means rather than about trying again.
HttpSessionOptions SingleAttemptOptions();

struct ProgressLog {
    std::vector<UpdateProgress> reports;
    std::vector<std::chrono::steady_clock::time_point> times;  // when each report came
    UpdateProgressCallback Callback() {
        return [this](const UpdateProgress& report) {
            reports.push_back(report);
            times.push_back(std::chrono::steady_clock::now());
        };
    }
    std::vector<int> Percents() const;
    std::vector<std::wstring> Messages() const;
    // The first report of each file's "Atualizando: " line: the one made as its download started
    // (the reports in between repeat the line with newer figures).
    std::vector<UpdateProgress> StartReports() const;
    // Percentages never go back, and 100 comes exactly once, in the last report.
    testing::AssertionResult EndsAtOneHundredOnceNeverGoingBack() const;
};

// Reserves every free stretch of the address space of 4 MiB or more until destroyed, then gives
// back 16 MiB of it in 4 MiB blocks, so that a large allocation really fails while the small ones
// of a run (the 2 MiB stacks of its threads among them) do not depend on how fragmented the space
// happened to be.
class AddressSpaceSqueeze {
public:
    AddressSpaceSqueeze();
    ~AddressSpaceSqueeze();
    AddressSpaceSqueeze(const AddressSpaceSqueeze&) = delete;
    AddressSpaceSqueeze& operator=(const AddressSpaceSqueeze&) = delete;
    void Release();

private:
    std::vector<void*> reserved_;
};

// No free stretch this large is left while the squeeze lasts: a body that grows to it fails.
inline constexpr std::size_t kSqueezedAllocationBytes = std::size_t(48) << 20;

}  // namespace quorvel::test
