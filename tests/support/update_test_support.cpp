#include "support/update_test_support.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <ostream>
#include <system_error>

#include "support/temp_dir.h"
#include "update/session_options.h"

namespace quorvel {

void PrintTo(const Sha256Digest& digest, std::ostream* out) { *out << digest.Hex(); }

}  // namespace quorvel

namespace quorvel::test {

namespace fs = std::filesystem;

std::string Sha256Hex(std::string_view bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string text;
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            BYTE digest[32];
            DWORD length = sizeof digest;
            if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
                CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
                static constexpr char kHex[] = "0123456789abcdef";
                for (DWORD i = 0; i < length; ++i) {
                    text += kHex[digest[i] >> 4];
                    text += kHex[digest[i] & 0x0F];
                }
            }
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(provider, 0);
    }
    return text;
}

void WriteZeroFile(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    const UniqueFile handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle) << GetLastError();
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN)) << GetLastError();
    ASSERT_TRUE(SetEndOfFile(handle.get())) << GetLastError();
}

ScopedLauncherProfile::ScopedLauncherProfile(const std::filesystem::path& folder) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, 32768);
    if (length > 0 && length < 32768) previous_ = std::wstring(value, length);
    std::filesystem::create_directories(folder);
    SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
}

ScopedLauncherProfile::~ScopedLauncherProfile() {
    SetEnvironmentVariableW(L"LOCALAPPDATA", previous_ ? previous_->c_str() : nullptr);
}

HttpSessionOptions SingleAttemptOptions() {
    HttpSessionOptions options = UpdateSessionOptions();
    options.retry = RetrySchedule{};
    return options;
}

Sha256Digest Sha256Of(std::string_view bytes) { return Sha256Digest::FromHex(Sha256Hex(bytes)).value(); }

std::string ManifestLine(std::string_view path, std::string_view content) {
    return std::string(path) + "|" + std::to_string(content.size()) + "|" + Sha256Hex(content) + "\n";
}

TreeSnapshot SnapshotTree(const fs::path& root) {
    TreeSnapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::wstring relative = fs::relative(item.path(), root).wstring();
        if (item.is_directory()) {
            snapshot[relative] = TreeItem{"<dir>", {}};
        } else {
            snapshot[relative] = TreeItem{ReadFileBytes(item.path()), fs::last_write_time(item.path())};
        }
    }
    return snapshot;
}

std::vector<fs::path> TemporaryFilesBelow(const fs::path& root) {
    std::vector<fs::path> found;
    const std::wstring suffix = kTemporaryFileSuffix;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::wstring name = item.path().filename().wstring();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(item.path());
        }
    }
    return found;
}

std::wstring VerbatimPath(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).native(); }

namespace {

// Depth-first; `visit` gets each entry after everything below it.
template <typename Visit>
void WalkVerbatim(const std::wstring& dir, int depth, Visit&& visit) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder && depth < 16) WalkVerbatim(path, depth + 1, visit);
        visit(path, folder);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

std::vector<std::wstring> ListTreeVerbatim(const fs::path& root) {
    std::vector<std::wstring> paths;
    WalkVerbatim(VerbatimPath(root), 0, [&](const std::wstring& path, bool) { paths.push_back(path); });
    return paths;
}

void RemoveTreeVerbatim(const fs::path& root) {
    WalkVerbatim(VerbatimPath(root), 0, [](const std::wstring& path, bool folder) {
        if (folder) {
            RemoveDirectoryW(path.c_str());
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    });
    RemoveDirectoryW(VerbatimPath(root).c_str());
}

std::vector<int> ProgressLog::Percents() const {
    std::vector<int> percents;
    for (const auto& report : reports) percents.push_back(report.percent);
    return percents;
}

std::vector<std::wstring> ProgressLog::Messages() const {
    std::vector<std::wstring> messages;
    for (const auto& report : reports) messages.push_back(report.message);
    return messages;
}

std::vector<UpdateProgress> ProgressLog::StartReports() const {
    std::vector<UpdateProgress> starts;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const bool starting = reports[i].message.rfind(L"Atualizando: ", 0) == 0;
        if (starting && (i == 0 || reports[i - 1].message != reports[i].message)) starts.push_back(reports[i]);
    }
    return starts;
}

testing::AssertionResult ProgressLog::EndsAtOneHundredOnceNeverGoingBack() const {
    if (reports.empty()) return testing::AssertionFailure() << "no report";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i > 0 && reports[i].percent < reports[i - 1].percent) {
            return testing::AssertionFailure() << "report " << i << " goes back from " << reports[i - 1].percent
                                               << " to " << reports[i].percent;
        }
        if (reports[i].percent == 100 && i + 1 != reports.size()) {
            return testing::AssertionFailure() << "100 before the end, in report " << i;
        }
    }
    if (reports.back().percent != 100) return testing::AssertionFailure() << "ends at " << reports.back().percent;
    return testing::AssertionSuccess();
}

AddressSpaceSqueeze::AddressSpaceSqueeze() {
    constexpr SIZE_T kSmallest = SIZE_T(4) << 20;
    reserved_.reserve(4096);  // no growth while memory is short
    std::size_t smallestBlocks = 0;
    for (SIZE_T size = SIZE_T(1) << 30; size >= kSmallest; size /= 2) {
        while (reserved_.size() < reserved_.capacity()) {
            void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (block == nullptr) break;
            reserved_.push_back(block);
            if (size == kSmallest) ++smallestBlocks;
        }
    }
    // Four of the 4 MiB blocks back: with the gaps under 4 MiB between and beside them, no free
    // stretch reaches 36 MiB.
    for (std::size_t i = 0; i < 4 && i < smallestBlocks; ++i) {
        VirtualFree(reserved_.back(), 0, MEM_RELEASE);
        reserved_.pop_back();
    }
}

AddressSpaceSqueeze::~AddressSpaceSqueeze() { Release(); }

void AddressSpaceSqueeze::Release() {
    for (void* block : reserved_) VirtualFree(block, 0, MEM_RELEASE);
    reserved_.clear();
}

bool RunUpdate(const std::filesystem::path& client, const LauncherConfig& config, const UpdateProgressCallback& progress,
               const StopSignal& cancel, std::wstring& error, const HttpSessionOptions& transfers) {
    const UpdateOutcome outcome = UpdateClient(client, UpdateRequestOf(config), UpdateSources{}, progress, cancel, transfers);
    if (!outcome.ok()) error = outcome.message;
    return outcome.ok();
}

}  // namespace quorvel::test
