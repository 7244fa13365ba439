#include "util/support_log.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

UniqueFile OpenForAppending(const fs::path& file) {
    // Others may read the log while the launcher runs, and the launcher may rename it when full.
    return UniqueFile(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// "2027-01-03 14:25:07.123 " in local time.
std::string Stamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

}  // namespace

SupportLog::SupportLog(const fs::path& folder, const fs::path& fallbackFolder, std::uint64_t maxBytes)
    : maxBytes_(maxBytes) {
    try {
        for (const fs::path& candidate : {folder, fallbackFolder}) {
            if (candidate.empty()) continue;
            std::error_code ignored;
            fs::create_directories(candidate, ignored);
            path_ = candidate / kSupportLogName;
            if (Open()) return;
        }
    } catch (...) {
    }
    path_.clear();
}

bool SupportLog::Open() {
    file_ = OpenForAppending(path_);
    if (!file_) return false;
    size_ = SizeOf(file_.get());
    return true;
}

void SupportLog::RotateIfFull(std::size_t incoming) {
    if (size_ + incoming <= maxBytes_ || size_ == 0) return;
    file_.reset();
    const fs::path older = path_.native() + L".1";
    MoveFileExW(path_.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
    // When the rename failed (another process holds the file without sharing), the same file goes on
    // growing rather than losing the events.
    Open();
}

void SupportLog::Write(std::string_view event) noexcept {
    try {
        std::string line = Stamp();
        line.reserve(line.size() + event.size() + 2);
        for (const char c : event) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
        line += "\r\n";
        const std::lock_guard lock(mutex_);
        if (!file_) return;
        RotateIfFull(line.size());
        if (!file_) return;
        DWORD written = 0;
        if (WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) size_ += written;
    } catch (...) {
        // An event the memory cannot hold is lost; the launcher goes on.
    }
}

void SupportLog::Write(std::wstring_view event) noexcept {
    try {
        Write(std::string_view(WideToUtf8(event)));
    } catch (...) {
    }
}

fs::path UserLauncherFolder() {
    // The environment rather than the shell's known folders: shell32 is not loaded before the first
    // frame, and Windows sets LOCALAPPDATA for every user since Vista.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    try {
        return fs::path(std::wstring(folder, length)) / L"Quorvel" / L"Launcher";
    } catch (...) {
        return {};
    }
}

}  // namespace quorvel
