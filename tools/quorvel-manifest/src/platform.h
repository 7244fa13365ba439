// The edges of the tool that differ between its builds. On Windows they are the launcher's own
// CNG digest and WinHTTP transfers; on Linux OpenSSL's libcrypto and libcurl, set up to make the
// same requests as the launcher (plain GET, its time-outs, redirects followed except from HTTPS to
// HTTP, 2xx only) under the tool's own user agent, so an operator tells its checks from players.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tool {

std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);

// Lower-case hexadecimal SHA-256 of the file's bytes; false when it cannot be read.
bool Sha256OfFile(const std::filesystem::path& file, std::string& digest);

struct TransferOptions {
    // Linux only: a PEM file of certificate authorities to trust besides the system's. Windows
    // trusts what its certificate store trusts, as the launcher does.
    std::filesystem::path caFile;
};

// "quorvel-manifest/VERSION", the user agent of every request the tool makes.
std::string ToolUserAgent();

// Called with the bytes of a body received so far, as they arrive.
using BytesReceived = std::function<void(std::uint64_t)>;

// One GET as the launcher makes it. `error` gets a readable reason (UTF-8) on failure. A body of
// more than `maxBytes` fails without being kept whole (and sets `tooLarge`): a broken site cannot
// fill the memory.
bool DownloadToMemory(const std::wstring& url, const TransferOptions& options, std::uint64_t maxBytes,
                      std::string& body, std::string& error, bool* tooLarge = nullptr);
bool DownloadToFile(const std::wstring& url, const TransferOptions& options, const std::filesystem::path& file,
                    std::string& error, const BytesReceived& onBytes = {});

// A HEAD request: whether the file is served (2xx) and, when the answer says, its size.
bool RequestSize(const std::wstring& url, const TransferOptions& options, std::optional<std::uint64_t>& size,
                 std::string& error);

bool CaFileSupported();

// True when standard output goes to a file on disk (generate > manifest.txt).
bool StandardOutputIsFile();

// True when `file` is the very file that standard output writes to (generate > dir/manifest.txt).
bool IsStandardOutput(const std::filesystem::path& file);

// Standard output carries the manifest's bytes unchanged; messages go out as UTF-8.
void PrepareStandardStreams();

}  // namespace quorvel::tool
