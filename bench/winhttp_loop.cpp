// The platform's own limit for a full update: every listed file fetched with bare synchronous
// WinHTTP calls, one after the other, 128 KiB reads written straight to the target file.
// Usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive] [--verify-after | --verify-overlapped]
//        bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR --parallel N [--async] [--verify-inline] [--timeouts]
//                           [--connect-once] [--read-bytes N] [--no-query]
//   default              a session and connection per file, as the update run opens them
//   --keep-alive         one session for every file, so WinHTTP may reuse its connection
//   --verify-after       each file's SHA-256 checked by reading it back once it is complete,
//                        the order of work of the update run
//   --verify-overlapped  each chunk hashed on a second thread while the next one is received
// The two verifying forms say how much of a full update's time the verification costs on this
// platform, and how much of it an overlapped design could hide.
//   --parallel N         N threads over one session, each taking the next file from a shared
//                        counter: the platform's own cost, in time and memory, of N transfers at once
//   --async              with --parallel: an asynchronous session, each request driven through a
//                        status callback and an event of its own (query, then read what is there),
//                        the calls the update run's transfer layer makes
//   --verify-inline      with --parallel: each chunk hashed with CNG as it is written
//   --timeouts           with --parallel: the session's resolve, connect, send and receive
//                        time-outs set as the update run sets them (a resolve time-out makes Wine
//                        resolve each host name on a pool thread)
//   --connect-once       with --parallel: each thread keeps one connection handle for all its
//                        files, not one per file (the host name is then resolved once per thread)
//   --read-bytes N       with --parallel: the most one read asks for (64 KiB, the update run's)
//   --no-query           with --parallel --async: each read asks for a full buffer without asking
//                        first what has arrived (the read then completes only once it is full)
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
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

// --- N transfers at once ------------------------------------------------------------------------

// The update run's read block: big enough for any read Wine hands over, left unzeroed.
constexpr DWORD kParallelChunk = 64 * 1024;

struct Parallel {
    Target base;
    std::wstring targetDir;
    const std::vector<ListedFile>* files = nullptr;
    HINTERNET session = nullptr;
    bool async = false;
    bool verify = false;
    bool connectOnce = false;
    DWORD readBytes = kParallelChunk;
    bool query = true;
    std::atomic<std::size_t> next{0};
    // Reads that completed, and how many of them filled the buffer.
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> fullReads{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> wrong{0};
};

// What the status callback hands back to the thread waiting on one request. Each worker keeps one
// for its whole life and reuses it for every request, so a late closing notice finds it alive.
struct Completion {
    FileHandle event;  // auto-reset, signalled by every completion
    DWORD error = 0;
    DWORD bytes = 0;
};

void CALLBACK OnParallelStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0) return;
    auto* done = reinterpret_cast<Completion*>(context);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            done->error = 0;
            done->bytes = 0;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            done->error = 0;
            done->bytes = info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            done->error = 0;
            done->bytes = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            done->error = result != nullptr && result->dwError != 0 ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            done->bytes = 0;
            break;
        }
        default:
            return;
    }
    SetEvent(done->event.get());
}

// Waits for the step just started; the event orders the callback's writes before the reads here.
DWORD AwaitStep(Completion& done, const std::string& what) {
    if (WaitForSingleObject(done.event.get(), 60000) != WAIT_OBJECT_0) Fail(what + ": no completion in 60 s");
    if (done.error != 0) Fail(what + ": error " + std::to_string(done.error));
    return done.bytes;
}

void ParallelWorker(Parallel& run, Completion& done) {
    std::unique_ptr<char[]> buffer(new char[run.readBytes]);
    CngSha256 sha;
    InternetHandle kept;
    for (;;) {
        const std::size_t index = run.next.fetch_add(1);
        if (index >= run.files->size()) return;
        const ListedFile& listed = (*run.files)[index];
        const std::wstring file = run.targetDir + L"\\" + listed.path;
        const std::wstring path = run.base.path + EncodeUrlPath(listed.path);
        const std::string name = Narrow(path);
        InternetHandle own;
        if (!run.connectOnce || !kept) {
            (run.connectOnce ? kept : own).reset(WinHttpConnect(run.session, run.base.host.c_str(), run.base.port, 0));
        }
        const HINTERNET connection = run.connectOnce ? kept.get() : own.get();
        if (!connection) Fail("WinHttpConnect failed");
        InternetHandle request(WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  run.base.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) Fail("WinHttpOpenRequest failed");
        const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&done);
        if (run.async) {
            if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context),
                                  sizeof context) ||
                WinHttpSetStatusCallback(request.get(), OnParallelStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0) ==
                    WINHTTP_INVALID_STATUS_CALLBACK) {
                Fail("cannot set the status callback");
            }
        }
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                run.async ? context : 0)) {
            Fail("send failed for " + name + ": error " + std::to_string(GetLastError()));
        }
        if (run.async) AwaitStep(done, "send of " + name);
        if (!WinHttpReceiveResponse(request.get(), nullptr)) {
            Fail("no response for " + name + ": error " + std::to_string(GetLastError()));
        }
        if (run.async) AwaitStep(done, "response of " + name);
        DWORD status = 0;
        DWORD length = sizeof(status);
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX) ||
            status != 200) {
            Fail("status " + std::to_string(status) + " for " + name);
        }
        MakeParents(file);
        FileHandle out(OrNull(
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (!out) Fail("cannot write " + Narrow(file));
        if (run.verify) sha.Begin();
        std::uint64_t got = 0;
        for (;;) {
            DWORD read = 0;
            if (run.async && run.query) {
                if (!WinHttpQueryDataAvailable(request.get(), nullptr)) Fail("query failed for " + name);
                const DWORD available = AwaitStep(done, "query of " + name);
                if (available > 0) {
                    if (!WinHttpReadData(request.get(), buffer.get(), std::min(available, run.readBytes), nullptr)) {
                        Fail("read failed for " + name);
                    }
                    read = AwaitStep(done, "read of " + name);
                }
            } else if (run.async) {
                if (!WinHttpReadData(request.get(), buffer.get(), run.readBytes, nullptr)) Fail("read failed for " + name);
                read = AwaitStep(done, "read of " + name);
            } else if (!WinHttpReadData(request.get(), buffer.get(), run.readBytes, &read)) {
                Fail("read failed for " + name);
            }
            if (read == 0) break;
            ++run.reads;
            if (read == run.readBytes) ++run.fullReads;
            DWORD written = 0;
            if (!WriteFile(out.get(), buffer.get(), read, &written, nullptr) || written != read) {
                Fail("write failed for " + Narrow(file));
            }
            if (run.verify) sha.Update(buffer.get(), read);
            got += read;
        }
        out.reset();
        if (got != listed.size || (run.verify && sha.Finish() != listed.sha256)) ++run.wrong;
        run.bytes += got;
        if (run.async) {
            // No notice for this request may reach the next one's wait.
            WinHttpSetStatusCallback(request.get(), nullptr, 0, 0);
            ResetEvent(done.event.get());
        }
    }
}

int RunParallel(const Target& base, const std::vector<ListedFile>& files, const std::wstring& targetDir,
                unsigned threads, bool async, bool verify, bool timeouts, bool connectOnce, DWORD readBytes, bool query) {
    Parallel run;
    run.base = base;
    run.targetDir = targetDir;
    run.files = &files;
    run.async = async;
    run.verify = verify;
    run.connectOnce = connectOnce;
    run.readBytes = readBytes;
    run.query = query;
    InternetHandle session(WinHttpOpen(L"QuorvelBench/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr,
                                       async ? WINHTTP_FLAG_ASYNC : 0));
    if (!session) Fail("WinHttpOpen failed");
    if (timeouts && !WinHttpSetTimeouts(session.get(), 10000, 10000, 30000, 30000)) Fail("WinHttpSetTimeouts failed");
    DWORD connections = threads;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof connections);
    run.session = session.get();
    // Outlive every request handle, whose closing notices may come after its worker has ended.
    static std::vector<std::unique_ptr<Completion>> completions;
    for (unsigned i = 0; i < threads; ++i) {
        auto done = std::make_unique<Completion>();
        done->event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!done->event) Fail("CreateEventW failed");
        completions.push_back(std::move(done));
    }

    const double start = NowSeconds();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&run, i] { ParallelWorker(run, *completions[i]); });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = NowSeconds() - start;

    Report("files", static_cast<std::uint64_t>(files.size()));
    Report("bytes", run.bytes.load());
    Report("wrong", run.wrong.load());
    Report("seconds", seconds);
    Report("threads", static_cast<std::uint64_t>(threads));
    Report("read_bytes", static_cast<std::uint64_t>(readBytes));
    Report("reads", run.reads.load());
    Report("full_reads", run.fullReads.load());
    Report("peak_working_set", PeakWorkingSetBytes());
    return run.wrong == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        Fail("usage: bench_winhttp_loop BASE_URL MANIFEST TARGET_DIR [--keep-alive] "
             "[--verify-after | --verify-overlapped] | "
             "[--parallel N [--async] [--verify-inline] [--timeouts] [--connect-once] [--read-bytes N] [--no-query]]");
    }
    Loop loop;
    loop.base = CrackBase(argv[1]);
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);
    const std::wstring targetDir = argv[3];
    bool keepAlive = false;
    unsigned parallel = 0;
    bool async = false;
    bool verifyInline = false;
    bool timeouts = false;
    bool connectOnce = false;
    DWORD readBytes = kParallelChunk;
    bool query = true;
    for (int i = 4; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--parallel" && i + 1 < argc) {
            const std::wstring count = argv[++i];
            wchar_t* end = nullptr;
            const unsigned long value = std::wcstoul(count.c_str(), &end, 10);
            if (count.empty() || *end != L'\0' || value < 1 || value > 64) Fail("--parallel takes 1 to 64");
            parallel = static_cast<unsigned>(value);
        } else if (option == L"--read-bytes" && i + 1 < argc) {
            const std::wstring count = argv[++i];
            wchar_t* end = nullptr;
            const unsigned long value = std::wcstoul(count.c_str(), &end, 10);
            if (count.empty() || *end != L'\0' || value < 512 || value > (16ul << 20)) {
                Fail("--read-bytes takes 512 to 16777216");
            }
            readBytes = static_cast<DWORD>(value);
        } else if (option == L"--no-query") {
            query = false;
        } else if (option == L"--async") {
            async = true;
        } else if (option == L"--connect-once") {
            connectOnce = true;
        } else if (option == L"--timeouts") {
            timeouts = true;
        } else if (option == L"--verify-inline") {
            verifyInline = true;
        } else if (option == L"--keep-alive") {
            keepAlive = true;
        } else if (option == L"--verify-after") {
            loop.verify = Verify::After;
        } else if (option == L"--verify-overlapped") {
            loop.verify = Verify::Overlapped;
        } else {
            Fail("unknown option " + Narrow(option));
        }
    }
    if (parallel > 0) {
        if (keepAlive || loop.verify != Verify::None) {
            Fail("--parallel goes with --async, --verify-inline, --timeouts and --connect-once only");
        }
        if (!query && !async) Fail("--no-query goes with --async");
        return RunParallel(loop.base, files, targetDir, parallel, async, verifyInline, timeouts, connectOnce, readBytes,
                           query);
    }
    if (async || verifyInline || timeouts || connectOnce || !query || readBytes != kParallelChunk) {
        Fail("--async, --verify-inline, --timeouts, --connect-once, --read-bytes and --no-query go with --parallel");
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
