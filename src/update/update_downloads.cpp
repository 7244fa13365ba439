// The update's transfers: ClientUpdater::DownloadToMemory and ClientUpdater::DownloadToFile over the
// transfer layer, and the Portuguese messages of their failures.
#include "update/update_downloads.h"

#include <new>

#include "update/client_updater.h"
#include "util/error_text.h"

namespace quorvel {

namespace {

constexpr int kUpdateRetries = 2;

// The message of a step the memory and file transfers share; empty for the others.
std::wstring CommonMessage(const std::wstring& url, const TransferFailure& failure) {
    switch (failure.step) {
        case TransferStep::Url: return L"URL invalida: " + url;
        case TransferStep::Session: return L"WinHttpOpen falhou: " + WindowsErrorText(failure.code);
        case TransferStep::Connect: return L"WinHttpConnect falhou: " + WindowsErrorText(failure.code);
        case TransferStep::OpenRequest: return L"WinHttpOpenRequest falhou: " + WindowsErrorText(failure.code);
        case TransferStep::Send: return L"Falha no download: " + WindowsErrorText(failure.code);
        case TransferStep::Status:
            return L"Servidor HTTP retornou status " + std::to_wstring(failure.httpStatus) + L" para " + url;
        case TransferStep::Cancelled: return L"Atualizacao cancelada.";
        case TransferStep::TooLarge: return L"Resposta maior que o esperado: " + url;
        default: return {};
    }
}

// A failure while the message itself cannot be built leaves an empty text rather than a stale one.
template <typename Build>
void SetMessageNoThrow(std::wstring& error, Build build) noexcept {
    try {
        error = build();
    } catch (...) {
        error.clear();
    }
}

}  // namespace

HttpSessionOptions UpdateSessionOptions() {
    HttpSessionOptions options;
    options.retries = kUpdateRetries;
    return options;
}

std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure) {
    if (std::wstring common = CommonMessage(url, failure); !common.empty()) return common;
    return L"Erro lendo resposta: " + WindowsErrorText(failure.code);
}

std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure) {
    if (failure.step == TransferStep::Sink) {
        switch (sink.failure()) {
            case FileSinkFailure::CreateFolder:
                return L"Nao foi possivel criar a pasta: " + sink.target().parent_path().native();
            case FileSinkFailure::Open: return L"Nao foi possivel gravar: " + sink.target().native();
            default: return L"Falha de escrita: " + sink.target().native();
        }
    }
    if (std::wstring common = CommonMessage(url, failure); !common.empty()) return common;
    return L"Erro lendo arquivo: " + WindowsErrorText(failure.code);
}

bool ClientUpdater::DownloadToMemory(HttpSession& session, const std::wstring& url, std::string& body,
                                     const std::atomic<bool>& cancel, std::wstring& error) {
    MemorySink sink(body);
    TransferRequest request;
    request.cancel = &cancel;
    TransferFailure failure;
    if (session.Get(url, sink, request, failure)) return true;
    SetMessageNoThrow(error, [&] { return MemoryTransferMessage(url, failure); });
    return false;
}

bool ClientUpdater::DownloadToFile(HttpSession& session, const std::wstring& url, const std::filesystem::path& target,
                                   const std::atomic<bool>& cancel, std::wstring& error) {
    try {
        FileSink sink(target);
        TransferRequest request;
        request.cancel = &cancel;
        TransferFailure failure;
        if (session.Get(url, sink, request, failure)) return true;
        SetMessageNoThrow(error, [&] { return FileTransferMessage(url, sink, failure); });
    } catch (...) {
        SetMessageNoThrow(error, [] { return L"Erro lendo arquivo: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); });
    }
    return false;
}

bool ClientUpdater::DownloadToMemory(const std::wstring& url, std::string& body, const std::atomic<bool>& cancel,
                                     std::wstring& error) {
    try {
        HttpSession session(UpdateSessionOptions());
        return DownloadToMemory(session, url, body, cancel, error);
    } catch (...) {
        SetMessageNoThrow(error, [] { return L"Erro lendo resposta: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); });
        return false;
    }
}

bool ClientUpdater::DownloadToFile(const std::wstring& url, const std::filesystem::path& target,
                                   const std::atomic<bool>& cancel, std::wstring& error) {
    try {
        HttpSession session(UpdateSessionOptions());
        return DownloadToFile(session, url, target, cancel, error);
    } catch (...) {
        SetMessageNoThrow(error, [] { return L"Erro lendo arquivo: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); });
        return false;
    }
}

}  // namespace quorvel
