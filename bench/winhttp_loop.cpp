// The platform's own limit for a full update: every listed file fetched with bare synchronous
// WinHTTP calls, one after the other, 128 KiB reads written straight to the target file.
// Usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive] [--verify-after | --verify-overlapped]
//   default              a session and connection per file, as the update run opens them
//   --keep-alive         one session for every file, so WinHTTP may reuse its connection
//   --verify-after       each file's SHA-256 checked by reading it back once it is complete,
//                        the order of work of the update run
//   --verify-overlapped  each chunk hashed on a second thread while the next one is received
// The two verifying forms say how much of a full update's time the verification costs on this
// platform, and how much of it an overlapped design could hide.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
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

enum class Verify { None, After, Overlapped };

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

// Hashes chunks handed over by the downloading thread; a few buffers circulate between the two.
// The hand-over uses the platform's slim locks and condition variables, its lightest wait.
class ChunkHasher {
public:
    ChunkHasher() : buffers_(kBuffers, std::vector<char>(kChunk)) {
        for (auto& buffer : buffers_) free_.push_back(&buffer);
        worker_ = std::thread([this] { Work(); });
    }
    ~ChunkHasher() {
        AcquireSRWLockExclusive(&lock_);
        quit_ = true;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
        worker_.join();
    }

    std::vector<char>* TakeFree() {
        AcquireSRWLockExclusive(&lock_);
        while (free_.empty()) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        std::vector<char>* buffer = free_.front();
        free_.pop_front();
        ReleaseSRWLockExclusive(&lock_);
        return buffer;
    }
    void Begin() { sha_.Begin(); }
    void Push(std::vector<char>* buffer, DWORD length) {
        AcquireSRWLockExclusive(&lock_);
        full_.push_back({buffer, length});
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
    }
    std::string Finish() {
        AcquireSRWLockExclusive(&lock_);
        while (!full_.empty() || free_.size() != kBuffers) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        ReleaseSRWLockExclusive(&lock_);
        return sha_.Finish();
    }

private:
    static constexpr size_t kBuffers = 8;
    struct Full {
        std::vector<char>* buffer;
        DWORD length;
    };
    void Work() {
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            while (!quit_ && full_.empty()) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
            if (full_.empty()) break;
            const Full chunk = full_.front();
            full_.pop_front();
            ReleaseSRWLockExclusive(&lock_);
            sha_.Update(chunk.buffer->data(), chunk.length);
            AcquireSRWLockExclusive(&lock_);
            free_.push_back(chunk.buffer);
            WakeAllConditionVariable(&changed_);
        }
        ReleaseSRWLockExclusive(&lock_);
    }

    CngSha256 sha_;
    std::vector<std::vector<char>> buffers_;
    std::deque<std::vector<char>*> free_;
    std::deque<Full> full_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    bool quit_ = false;
    std::thread worker_;
};

struct Loop {
    Target base;
    Verify verify = Verify::None;
    std::vector<char> buffer = std::vector<char>(kChunk);
    std::vector<unsigned char> readBack = std::vector<unsigned char>(1 << 20);
    CngSha256 sha;
    std::unique_ptr<ChunkHasher> hasher;
};

// Returns the bytes received; `digest` is the file's SHA-256 when a verifying form is on.
std::uint64_t Download(Loop& loop, HINTERNET session, const ListedFile& listed, const std::wstring& file,
                       std::string& digest) {
    InternetHandle connection(WinHttpConnect(session, loop.base.host.c_str(), loop.base.port, 0));
    if (!connection) Fail("WinHttpConnect failed");
    const std::wstring path = loop.base.path + EncodeUrlPath(listed.path);
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              loop.base.secure ? WINHTTP_FLAG_SECURE : 0));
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
    if (loop.hasher) loop.hasher->Begin();
    std::uint64_t bytes = 0;
    for (;;) {
        std::vector<char>* chunk = loop.hasher ? loop.hasher->TakeFree() : &loop.buffer;
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), chunk->data(), kChunk, &read)) Fail("read failed for " + Narrow(path));
        DWORD written = 0;
        if (read > 0 && (!WriteFile(out.get(), chunk->data(), read, &written, nullptr) || written != read)) {
            Fail("write failed for " + Narrow(file));
        }
        bytes += read;
        if (loop.hasher) loop.hasher->Push(chunk, read);
        if (read == 0) break;
    }
    out.reset();
    if (loop.hasher) {
        digest = loop.hasher->Finish();
    } else if (loop.verify == Verify::After) {
        std::uint64_t hashed = 0;
        if (!HashFileWithCng(loop.sha, file, loop.readBack, digest, hashed)) Fail("cannot read back " + Narrow(file));
    }
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        Fail("usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive] "
             "[--verify-after | --verify-overlapped]");
    }
    Loop loop;
    loop.base = CrackBase(argv[1]);
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);
    const std::wstring targetDir = argv[3];
    bool keepAlive = false;
    for (int i = 4; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--keep-alive") {
            keepAlive = true;
        } else if (option == L"--verify-after") {
            loop.verify = Verify::After;
        } else if (option == L"--verify-overlapped") {
            loop.verify = Verify::Overlapped;
        } else {
            Fail("unknown option " + Narrow(option));
        }
    }
    if (loop.verify == Verify::Overlapped) loop.hasher = std::make_unique<ChunkHasher>();

    const double start = NowSeconds();
    std::uint64_t bytes = 0;
    std::uint64_t wrong = 0;
    InternetHandle shared;
    if (keepAlive) shared = OpenSession();
    for (const ListedFile& listed : files) {
        InternetHandle own;
        if (!keepAlive) own = OpenSession();
        std::string digest;
        const std::uint64_t got =
            Download(loop, keepAlive ? shared.get() : own.get(), listed, targetDir + L"\\" + listed.path, digest);
        if (got != listed.size || (loop.verify != Verify::None && digest != listed.sha256)) ++wrong;
        bytes += got;
    }
    const double seconds = NowSeconds() - start;

    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("bytes", bytes);
    Report("wrong", wrong);
    Report("seconds", seconds);
    Report("peak_working_set", PeakWorkingSetBytes());
    return wrong == 0 ? 0 : 1;
}
