#include "update/update_messages.h"

#include "util/error_text.h"

namespace quorvel {

namespace {

constexpr const wchar_t* kReadingAnswer = L"Erro lendo resposta: ";
constexpr const wchar_t* kReadingFile = L"Erro lendo arquivo: ";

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
        case TransferStep::Cancelled: return kUpdateCancelledText;
        case TransferStep::TooLarge: return L"Resposta maior que o esperado: " + url;
        default: return {};
    }
}

}  // namespace

std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure) {
    if (std::wstring common = CommonMessage(url, failure); !common.empty()) return common;
    return kReadingAnswer + WindowsErrorText(failure.code);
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
    return kReadingFile + WindowsErrorText(failure.code);
}

std::wstring MemoryTransferOutOfMemoryMessage() { return kReadingAnswer + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); }

std::wstring FileTransferOutOfMemoryMessage() { return kReadingFile + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); }

std::wstring UpdateFailureMessage(UpdateFailure failure, const std::wstring& subject, std::uint32_t code) {
    switch (failure) {
        case UpdateFailure::Cancelled: return kUpdateCancelledText;
        case UpdateFailure::ManifestTooLarge: return L"Manifesto de atualizacao maior que 64 MB: " + subject;
        case UpdateFailure::SizeMismatch: return L"Tamanho divergente apos download: " + subject;
        case UpdateFailure::DigestMismatch: return L"SHA-256 divergente. Arquivo rejeitado: " + subject;
        case UpdateFailure::CreateFolder: return L"Nao foi possivel criar pasta para: " + subject;
        case UpdateFailure::Replace: return L"Nao foi possivel substituir " + subject + L": " + WindowsErrorText(code);
        case UpdateFailure::Unexpected:
            return L"Falha na atualizacao: " + (code != 0 ? WindowsErrorText(code) : std::wstring(L"Erro desconhecido"));
        case UpdateFailure::None:
        case UpdateFailure::Manifest:
        case UpdateFailure::Download:
            break;
    }
    return {};
}

}  // namespace quorvel
