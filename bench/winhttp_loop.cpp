// The platform's own limit for a full update: every listed file fetched with bare synchronous
// WinHTTP calls, one after the other, 128 KiB reads written straight to the target file.
// Usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive]
// By default each file gets its own session and connection, as the update run does; with
// --keep-alive one session serves every file, so WinHTTP may reuse the connection.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "util/unique_handle.h"

namespace {

using namespace quorvel;
using namespace quorvel::bench;

using InternetHandle = UniqueHandle<HINTERNET, WinHttpCloseHandle>;
// INVALID_HANDLE_VALUE cannot be a template argument; a failed CreateFileW is held as null.
using FileHandle = UniqueHandle<HANDLE, CloseHandle>;

HANDLE OrNull(HANDLE file) { return file == INVALID_HANDLE_VALUE ? nullptr : file; }

constexpr DWORD kChunk = 128 * 1024;

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // of the base, ending with '/'
    bool secure = false;
};

Target CrackBase(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) Fail("bad base URL");
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (target.path.empty() || target.path.back() != L'/') target.path += L'/';
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return target;
}

// Creates the folders above `file` with plain CreateDirectoryW calls.
void MakeParents(const std::wstring& file) {
    for (size_t at = file.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = file.find_first_of(L"\\/", at + 1)) {
        CreateDirectoryW(file.substr(0, at).c_str(), nullptr);
    }
}

InternetHandle OpenSession() {
    InternetHandle session(
        WinHttpOpen(L"QuorvelBench/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
    if (!session) Fail("WinHttpOpen failed");
    return session;
}

std::uint64_t Download(HINTERNET session, const Target& base, const ListedFile& listed, const std::wstring& file,
                       std::vector<char>& buffer) {
    InternetHandle connection(WinHttpConnect(session, base.host.c_str(), base.port, 0));
    if (!connection) Fail("WinHttpConnect failed");
    const std::wstring path = base.path + EncodeUrlPath(listed.path);
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              base.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) Fail("WinHttpOpenRequest failed");
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        Fail("request failed for " + Narrow(path) + ": error " + std::to_string(GetLastError()));
    }
    DWORD status = 0;
    DWORD length = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX) ||
        status != 200) {
        Fail("status " + std::to_string(status) + " for " + Narrow(path));
    }
    MakeParents(file);
    FileHandle out(
        OrNull(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!out) Fail("cannot write " + Narrow(file));
    std::uint64_t bytes = 0;
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), kChunk, &read)) Fail("read failed for " + Narrow(path));
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer.data(), read, &written, nullptr) || written != read) {
            Fail("write failed for " + Narrow(file));
        }
        bytes += read;
    }
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 5) Fail("usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive]");
    const Target base = CrackBase(argv[1]);
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);
    const std::wstring targetDir = argv[3];
    const bool keepAlive = argc == 5 && std::wstring(argv[4]) == L"--keep-alive";

    const double start = NowSeconds();
    std::vector<char> buffer(kChunk);
    std::uint64_t bytes = 0;
    std::uint64_t wrongSize = 0;
    InternetHandle shared;
    if (keepAlive) shared = OpenSession();
    for (const ListedFile& listed : files) {
        InternetHandle own;
        if (!keepAlive) own = OpenSession();
        const std::uint64_t got =
            Download(keepAlive ? shared.get() : own.get(), base, listed, targetDir + L"\\" + listed.path, buffer);
        if (got != listed.size) ++wrongSize;
        bytes += got;
    }
    const double seconds = NowSeconds() - start;

    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("bytes", bytes);
    Report("wrong_size", wrongSize);
    Report("seconds", seconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return wrongSize == 0 ? 0 : 1;
}
