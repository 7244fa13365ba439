#include "platform.h"

#include "update/client_updater.h"
#include "update/sha256.h"
#include "util/text.h"
#include "util/unique_handle.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace quorvel::tool {

namespace {

using FileHandle = UniqueHandle<HANDLE, CloseHandle, INVALID_HANDLE_VALUE>;

// Transfers are never cancelled: the tool runs until it has an answer.
const std::atomic<bool> kNeverCancel{false};

bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return file != INVALID_HANDLE_VALUE && file != nullptr && GetFileInformationByHandle(file, &info) != 0;
}

// The launcher's messages end with the system's line break; one line is enough here.
std::string OneLine(const std::wstring& message) {
    std::string text = WideToUtf8(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

std::string PathToUtf8(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(Utf8ToWide(text)); }

bool Sha256OfFile(const std::filesystem::path& file, std::string& digest) { return Sha256File(file, digest); }

bool DownloadToMemory(const std::wstring& url, const TransferOptions&, std::string& body, std::string& error) {
    std::wstring message;
    if (ClientUpdater::DownloadToMemory(url, body, kNeverCancel, message)) return true;
    error = OneLine(message);
    return false;
}

bool DownloadToFile(const std::wstring& url, const TransferOptions&, const std::filesystem::path& file,
                    std::string& error) {
    std::wstring message;
    if (ClientUpdater::DownloadToFile(url, file, kNeverCancel, message)) return true;
    error = OneLine(message);
    return false;
}

bool CaFileSupported() { return false; }

bool IsStandardOutput(const std::filesystem::path& file) {
    BY_HANDLE_FILE_INFORMATION output{};
    if (!FileIdentity(GetStdHandle(STD_OUTPUT_HANDLE), output)) return false;
    FileHandle candidate(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FileIdentity(candidate.get(), info)) return false;
    return output.dwVolumeSerialNumber == info.dwVolumeSerialNumber && output.nFileIndexHigh == info.nFileIndexHigh &&
           output.nFileIndexLow == info.nFileIndexLow;
}

void PrepareStandardStreams() {
    // The manifest goes out byte for byte (no CR LF translation); a console shows UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace quorvel::tool
