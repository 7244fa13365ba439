#include "platform.h"

#include "quorvel_build_info.h"
#include "util/sha256.h"
#include "util/text.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

namespace quorvel::tool {

namespace {

// The launcher's transfer settings: 10 s to resolve and connect, 30 s without data ends a transfer.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 10;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

bool GlobalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct MemoryTarget {
    std::string& body;
    std::uint64_t maxBytes;
    bool tooLarge = false;
};

size_t AppendToMemory(char* data, size_t size, size_t count, void* target) {
    auto* memory = static_cast<MemoryTarget*>(target);
    if (memory->body.size() + size * count > memory->maxBytes) {
        memory->tooLarge = true;
        return 0;
    }
    memory->body.append(data, size * count);
    return size * count;
}

struct FileTarget {
    std::ofstream& stream;
    const BytesReceived& onBytes;
    std::uint64_t received = 0;
};

size_t AppendToStream(char* data, size_t size, size_t count, void* target) {
    auto* file = static_cast<FileTarget*>(target);
    file->stream.write(data, static_cast<std::streamsize>(size * count));
    if (!file->stream) return 0;
    file->received += size * count;
    if (file->onBytes) file->onBytes(file->received);
    return size * count;
}

bool Transfer(const std::wstring& wideUrl, const TransferOptions& options, curl_write_callback write, void* target,
              std::string& error, std::optional<std::uint64_t>* headSize = nullptr) {
    const std::string url = WideToUtf8(wideUrl);
    if (url.empty()) {
        error = "the address is not valid text";
        return false;
    }
    if (!GlobalInit()) {
        error = "libcurl could not be initialised";
        return false;
    }
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        error = "libcurl could not be initialised";
        return false;
    }
    // Only web addresses, as WinHTTP; a redirect may not leave HTTPS.
    const bool secure = url.compare(0, 8, "https://") == 0;
    std::array<char, CURL_ERROR_SIZE> message{};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    const std::string userAgent = ToolUserAgent();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    if (headSize != nullptr) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
    const std::string caFile = options.caFile.string();
    if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        error = message[0] != '\0' ? message.data() : curl_easy_strerror(code);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    if (headSize != nullptr) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            *headSize = static_cast<std::uint64_t>(length);
        } else {
            headSize->reset();
        }
    }
    return true;
}

}  // namespace

std::string ToolUserAgent() { return std::string("quorvel-manifest/") + QUORVEL_VERSION; }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

bool Sha256OfFile(const std::filesystem::path& file, std::string& digest) { return Sha256File(file, digest); }

bool DownloadToMemory(const std::wstring& url, const TransferOptions& options, std::uint64_t maxBytes,
                      std::string& body, std::string& error, bool* tooLarge) {
    std::string received;
    MemoryTarget target{received, maxBytes};
    if (!Transfer(url, options, AppendToMemory, &target, error)) {
        if (target.tooLarge) error = "the answer is larger than " + std::to_string(maxBytes) + " bytes";
        if (tooLarge != nullptr) *tooLarge = target.tooLarge;
        return false;
    }
    body = std::move(received);
    return true;
}

bool DownloadToFile(const std::wstring& url, const TransferOptions& options, const std::filesystem::path& file,
                    std::string& error, const BytesReceived& onBytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    FileTarget target{out, onBytes};
    if (!Transfer(url, options, AppendToStream, &target, error)) return false;
    out.flush();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

bool RequestSize(const std::wstring& url, const TransferOptions& options, std::optional<std::uint64_t>& size,
                 std::string& error) {
    std::string ignored;
    MemoryTarget target{ignored, 0};
    return Transfer(url, options, AppendToMemory, &target, error, &size);
}

bool CaFileSupported() { return true; }

bool StandardOutputIsFile() {
    struct stat output {};
    return fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode);
}

bool IsStandardOutput(const std::filesystem::path& file) {
    struct stat output {};
    struct stat candidate {};
    if (fstat(STDOUT_FILENO, &output) != 0 || stat(file.c_str(), &candidate) != 0) return false;
    return S_ISREG(output.st_mode) && output.st_dev == candidate.st_dev && output.st_ino == candidate.st_ino;
}

void PrepareStandardStreams() {}

}  // namespace quorvel::tool
