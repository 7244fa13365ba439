#include "platform.h"

#include "net/http_get.h"
#include "update/downloads.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/stop_signal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quorvel::tool {

namespace {

// One session for the tool's run, so its requests share kept-alive connections as the launcher's
// do. Its transfers are never cancelled: the tool runs until it has an answer.
HttpSession& ToolSession() {
    static HttpSession session(UpdateSessionOptions());
    return session;
}
const StopSignal kNeverCancel;

// The file's volume and id. FILE_ID_INFO (Windows 8 and later) also answers for a standard handle
// that Wine made from a Unix descriptor, where GetFileInformationByHandle fails, but without the
// volume (0); the size must then agree too. Older systems use GetFileInformationByHandle. Declared
// here because the build targets the Windows 7 headers.
struct FileIdentity {
    ULONGLONG volumeSerialNumber;
    BYTE fileId[16];
};
constexpr auto kFileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

bool SameFile(HANDLE a, HANDLE b) {
    if (a == nullptr || a == INVALID_HANDLE_VALUE || b == nullptr) return false;
    FileIdentity idA{};
    FileIdentity idB{};
    if (GetFileInformationByHandleEx(a, kFileIdInfoClass, &idA, sizeof(idA)) &&
        GetFileInformationByHandleEx(b, kFileIdInfoClass, &idB, sizeof(idB))) {
        if (std::memcmp(idA.fileId, idB.fileId, sizeof(idA.fileId)) != 0) return false;
        if (idA.volumeSerialNumber != 0 && idB.volumeSerialNumber != 0) {
            return idA.volumeSerialNumber == idB.volumeSerialNumber;
        }
        FILE_STANDARD_INFO sizeA{};
        FILE_STANDARD_INFO sizeB{};
        return GetFileInformationByHandleEx(a, FileStandardInfo, &sizeA, sizeof(sizeA)) &&
               GetFileInformationByHandleEx(b, FileStandardInfo, &sizeB, sizeof(sizeB)) &&
               sizeA.EndOfFile.QuadPart == sizeB.EndOfFile.QuadPart;
    }
    BY_HANDLE_FILE_INFORMATION infoA{};
    BY_HANDLE_FILE_INFORMATION infoB{};
    return GetFileInformationByHandle(a, &infoA) && GetFileInformationByHandle(b, &infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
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
    if (quorvel::DownloadToMemory(ToolSession(), url, body, kNeverCancel, message)) return true;
    error = OneLine(message);
    return false;
}

// No size limit here: `check-site` reports the size the site really sends.
bool DownloadToFile(const std::wstring& url, const TransferOptions&, const std::filesystem::path& file,
                    std::string& error) {
    std::wstring message;
    if (quorvel::DownloadToFile(ToolSession(), url, file, kNeverCancel, message)) return true;
    error = OneLine(message);
    return false;
}

bool CaFileSupported() { return false; }

bool IsStandardOutput(const std::filesystem::path& file) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_DISK) return false;
    const UniqueFile candidate(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return candidate && SameFile(output, candidate.get());
}

void PrepareStandardStreams() {
    // The manifest goes out byte for byte (no CR LF translation); a console shows UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace quorvel::tool
