#include "platform.h"

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "quorvel_build_info.h"
#include "update/session_options.h"
#include "update/update_messages.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/error_text.h"
#include "util/stop_signal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <cstdio>
#include <cstring>

namespace quorvel::tool {

namespace {

// One session for the tool's run, so its requests share kept-alive connections as the launcher's
// do. Its transfers are never cancelled: the tool runs until it has an answer.
HttpSessionOptions ToolSessionOptions() {
    HttpSessionOptions options = UpdateSessionOptions();
    options.userAgent = Utf8ToWide(ToolUserAgent());
    return options;
}

HttpSession& ToolSession() {
    static HttpSession session(ToolSessionOptions());
    return session;
}

// The launcher's file sink, telling the caller how far the body has come.
class CountingFileSink final : public TransferSink {
public:
    CountingFileSink(FileSink& inner, const BytesReceived& onBytes) : inner_(inner), onBytes_(onBytes) {}
    bool Begin(std::uint64_t offset, DWORD& code) override {
        received_ = offset;
        return inner_.Begin(offset, code);
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override {
        if (!inner_.Write(data, size, code)) return false;
        received_ += size;
        if (onBytes_) onBytes_(received_);
        return true;
    }
    bool Finish(DWORD& code) override { return inner_.Finish(code); }
    std::size_t ChunkBytes() const override { return inner_.ChunkBytes(); }

private:
    FileSink& inner_;
    const BytesReceived& onBytes_;
    std::uint64_t received_ = 0;
};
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

std::string ToolUserAgent() { return std::string("quorvel-manifest/") + QUORVEL_VERSION; }

std::string PathToUtf8(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(Utf8ToWide(text)); }

bool Sha256OfFile(const std::filesystem::path& file, std::string& digest) { return Sha256File(file, digest); }

bool DownloadToMemory(const std::wstring& url, const TransferOptions&, std::uint64_t maxBytes, std::string& body,
                      std::string& error, bool* tooLarge) {
    std::string received;
    MemorySink sink(received);
    TransferRequest request;
    request.cancel = &kNeverCancel;
    request.maxBytes = maxBytes;
    TransferFailure failure;
    if (ToolSession().Get(url, sink, request, failure)) {
        body = std::move(received);
        return true;
    }
    if (tooLarge != nullptr) *tooLarge = failure.step == TransferStep::TooLarge;
    error = failure.step == TransferStep::TooLarge ? "the answer is larger than " + std::to_string(maxBytes) + " bytes"
                                                    : OneLine(MemoryTransferMessage(url, failure));
    return false;
}

// No size limit here: `check-site` reports the size the site really sends.
bool DownloadToFile(const std::wstring& url, const TransferOptions&, const std::filesystem::path& file,
                    std::string& error, const BytesReceived& onBytes) {
    FileSink sink(file);
    CountingFileSink counting(sink, onBytes);
    TransferRequest request;
    request.cancel = &kNeverCancel;
    TransferFailure failure;
    if (ToolSession().Get(url, counting, request, failure)) return true;
    error = OneLine(FileTransferMessage(url, sink, failure));
    return false;
}

bool RequestSize(const std::wstring& url, const TransferOptions&, std::optional<std::uint64_t>& size,
                 std::string& error) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        error = "the address cannot be read";
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const std::wstring userAgent = Utf8ToWide(ToolUserAgent());
    UniqueWinHttp session(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER) {
        session.reset(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    auto failed = [&](const char* step) {
        error = std::string(step) + ": " + OneLine(WindowsErrorText(GetLastError()));
        return false;
    };
    if (!session) return failed("WinHttpOpen");
    WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);
    const UniqueWinHttp connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failed("connect");
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const UniqueWinHttp request(WinHttpOpenRequest(connection.get(), L"HEAD", path.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed("open request");
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return failed("request");
    }
    DWORD status = 0;
    DWORD bytes = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &bytes, WINHTTP_NO_HEADER_INDEX)) {
        return failed("status");
    }
    if (status < 200 || status > 299) {
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    wchar_t length[32] = {};
    bytes = sizeof length;
    size.reset();
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &bytes,
                            WINHTTP_NO_HEADER_INDEX)) {
        if (const auto value = ParseDecimal(std::wstring_view(length))) size = *value;
    }
    return true;
}

bool CaFileSupported() { return false; }

bool StandardOutputIsFile() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_DISK;
}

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
