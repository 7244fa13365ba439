// ClientUpdater::DownloadToMemory and ClientUpdater::DownloadToFile: one synchronous WinHTTP GET
// each, with its own session, connection and request, closed in that reverse order on every path.
#include "update/http_transfer.h"

#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "update/client_updater.h"
#include "util/error_text.h"
#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A failure while the message itself cannot be built leaves an empty text rather than a stale one.
void SetErrorNoThrow(std::wstring& error, const wchar_t* prefix, DWORD code) noexcept {
    try {
        error = prefix + WindowsErrorText(code);
    } catch (...) {
        error.clear();
    }
}

// The code for an exception caught at a transfer's boundary: in practice an allocation failure.
DWORD CodeForCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INTERNAL_ERROR;
    }
}

std::wstring UrlPiece(const wchar_t* text, DWORD length) { return text != nullptr ? std::wstring(text, length) : std::wstring(); }

// Sends a GET for `url` and waits for a 2xx answer. The holders are filled as each handle opens,
// so the caller's scope closes whatever was opened before a failing step.
bool OpenGetRequest(const std::wstring& url, WinHttpHandle& session, WinHttpHandle& connection, WinHttpHandle& request,
                    std::wstring& error) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        error = L"URL invalida: " + url;
        return false;
    }
    const std::wstring host = UrlPiece(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path = UrlPiece(parts.lpszUrlPath, parts.dwUrlPathLength) + UrlPiece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        const DWORD code = GetLastError();
        error = L"WinHttpOpen falhou: " + WindowsErrorText(code);
        return false;
    }
    WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);

    connection.reset(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        const DWORD code = GetLastError();
        error = L"WinHttpConnect falhou: " + WindowsErrorText(code);
        return false;
    }

    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    request.reset(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
        const DWORD code = GetLastError();
        error = L"WinHttpOpenRequest falhou: " + WindowsErrorText(code);
        return false;
    }

    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        const DWORD code = GetLastError();
        error = L"Falha no download: " + WindowsErrorText(code);
        return false;
    }

    DWORD status = 0;
    DWORD length = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
        status = 0;
    } else if (status >= 200 && status <= 299) {
        return true;
    }
    error = L"Servidor HTTP retornou status " + std::to_wstring(status) + L" para " + url;
    return false;
}

std::optional<std::wstring> QueryTextHeader(HINTERNET request, DWORD header) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// A reading that reaches the end of the stream is only the whole body when it has as many bytes
// as the answer announced: a connection that dies mid-body must not pass for a complete file or
// manifest. Chunked answers carry their own framing, and answers without a length end at the close.
bool ReceivedWholeBody(HINTERNET request, std::uint64_t received) {
    if (QueryTextHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return true;
    const auto announced = QueryTextHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!announced || announced->empty()) return true;
    std::uint64_t length = 0;
    for (const wchar_t c : *announced) {
        // Not a plain number: nothing to compare with.
        if (c < L'0' || c > L'9' || length > (UINT64_MAX - 9) / 10) return true;
        length = length * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return received == length;
}

bool DownloadToMemoryUnguarded(const std::wstring& url, std::string& body, const std::atomic<bool>& cancel,
                               std::wstring& error) {
    WinHttpHandle session;
    WinHttpHandle connection;
    WinHttpHandle request;
    if (!OpenGetRequest(url, session, connection, request, error)) return false;

    body.clear();
    std::vector<char> chunk(kMemoryChunkBytes, 0);
    for (;;) {
        if (cancel.load()) {
            error = L"Atualizacao cancelada.";
            return false;
        }
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
            const DWORD code = GetLastError();
            error = L"Erro lendo resposta: " + WindowsErrorText(code);
            return false;
        }
        if (read == 0) {
            if (!ReceivedWholeBody(request.get(), body.size())) {
                error = L"Erro lendo resposta: " + WindowsErrorText(ERROR_HANDLE_EOF);
                return false;
            }
            return true;
        }
        try {
            body.append(chunk.data(), read);
        } catch (const std::exception&) {
            std::string().swap(body);  // give back what a body too large for memory took
            error = L"Erro lendo resposta: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
}

bool DownloadToFileUnguarded(const std::wstring& url, const fs::path& target, const std::atomic<bool>& cancel,
                             std::wstring& error) {
    WinHttpHandle session;
    WinHttpHandle connection;
    WinHttpHandle request;
    if (!OpenGetRequest(url, session, connection, request, error)) return false;

    if (!EnsureParentDirectory(target)) {
        error = L"Nao foi possivel criar a pasta: " + target.parent_path().native();
        return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        error = L"Nao foi possivel gravar: " + target.native();
        return false;
    }

    std::vector<char> chunk(kFileChunkBytes, 0);
    std::uint64_t written = 0;
    for (;;) {
        if (cancel.load()) {
            error = L"Atualizacao cancelada.";
            return false;
        }
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
            const DWORD code = GetLastError();
            error = L"Erro lendo arquivo: " + WindowsErrorText(code);
            return false;
        }
        if (read == 0) {
            if (!ReceivedWholeBody(request.get(), written)) {
                error = L"Erro lendo arquivo: " + WindowsErrorText(ERROR_HANDLE_EOF);
                return false;
            }
            out.flush();
            // Closing writes nothing more after the flush, but a failure there still means the
            // file on disk may not be what was received.
            if (out.fail()) {
                error = L"Falha de escrita: " + target.native();
                return false;
            }
            out.close();
            if (out.fail()) {
                error = L"Falha de escrita: " + target.native();
                return false;
            }
            return true;
        }
        out.write(chunk.data(), read);
        if (out.fail()) {
            error = L"Falha de escrita: " + target.native();
            return false;
        }
        written += read;
    }
}

}  // namespace

bool ClientUpdater::DownloadToMemory(const std::wstring& url, std::string& body, const std::atomic<bool>& cancel,
                                     std::wstring& error) {
    try {
        return DownloadToMemoryUnguarded(url, body, cancel, error);
    } catch (...) {
        SetErrorNoThrow(error, L"Erro lendo resposta: ", CodeForCurrentException());
        return false;
    }
}

bool ClientUpdater::DownloadToFile(const std::wstring& url, const fs::path& target, const std::atomic<bool>& cancel,
                                   std::wstring& error) {
    try {
        return DownloadToFileUnguarded(url, target, cancel, error);
    } catch (...) {
        SetErrorNoThrow(error, L"Erro lendo arquivo: ", CodeForCurrentException());
        return false;
    }
}

}  // namespace quorvel
