#include "update/transfer_messages.h"

#include "util/error_text.h"

namespace quorvel {

namespace {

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

}  // namespace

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

}  // namespace quorvel
