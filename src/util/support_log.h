// The support log a player can send to the server's operator: QuorvelLauncher.log beside the exe,
// or in the user's profile when that folder cannot be written. UTF-8, one line per event, each
// stamped with the local date and time. Bounded: once the file passes kMaxSupportLogBytes it
// becomes "<name>.1" (replacing an older one) and a new file starts, so two files at most are kept.
// Nothing here knows what an event means; callers never hand it a login or another secret.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/handles.h"

namespace quorvel {

inline constexpr const wchar_t* kSupportLogName = L"QuorvelLauncher.log";
inline constexpr std::uint64_t kMaxSupportLogBytes = 1024 * 1024;

class SupportLog {
public:
    // A log that writes nothing (no folder could be written, or none was asked for).
    SupportLog() = default;

    // Appends to `folder`\QuorvelLauncher.log, or to the same name in `fallbackFolder` (made when
    // missing) when the first cannot be opened for writing.
    SupportLog(const std::filesystem::path& folder, const std::filesystem::path& fallbackFolder,
               std::uint64_t maxBytes = kMaxSupportLogBytes);

    SupportLog(const SupportLog&) = delete;
    SupportLog& operator=(const SupportLog&) = delete;

    // One event line; line breaks inside `event` become blanks. Safe from any thread; never throws
    // and never fails the caller: an event that cannot be written is lost.
    void Write(std::string_view event) noexcept;
    void Write(std::wstring_view event) noexcept;

    // The file written to; empty when none.
    const std::filesystem::path& path() const { return path_; }

private:
    bool Open();
    void RotateIfFull(std::size_t incoming);

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    UniqueFile file_;
    std::uint64_t size_ = 0;
    std::uint64_t maxBytes_ = kMaxSupportLogBytes;
};

// The user's own folder for the launcher's files (%LOCALAPPDATA%\Quorvel\Launcher); empty when the
// system does not say.
std::filesystem::path UserLauncherFolder();

}  // namespace quorvel
