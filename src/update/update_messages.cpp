#include "update/update_messages.h"

#include <algorithm>
#include <cwchar>

#include "update/progress_text.h"
#include "util/error_text.h"
#include "util/local_time.h"

namespace quorvel {

namespace {

constexpr const wchar_t* kReadingAnswer = L"Erro lendo resposta: ";
constexpr const wchar_t* kReadingFile = L"Erro lendo arquivo: ";

// "host" or "host:port" of an address, for texts that name the server.
std::wstring HostOf(const std::wstring& url) {
    const std::size_t scheme = url.find(L"://");
    const std::size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of(L"/?#", start);
    return url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// The message of a step the memory and file transfers share; empty for the others.
std::wstring CommonMessage(const std::wstring& url, const TransferFailure& failure) {
    // Whatever code WinHTTP gave (a handshake that never ends reads as a TLS error under Wine),
    // a wait that ran out is told as one, with the server it was waiting for.
    if (failure.timedOut && failure.step == TransferStep::Send) {
        return L"Tempo esgotado: o servidor " + HostOf(url) + L" nao respondeu.";
    }
    if (failure.timedOut && failure.step == TransferStep::Read) {
        return L"Tempo esgotado: o servidor " + HostOf(url) + L" parou de enviar dados.";
    }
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
        case TransferStep::Short: return L"Resposta menor que o esperado: " + url;
        case TransferStep::Changed: return L"Arquivo alterado no servidor durante o download: " + url;
        case TransferStep::Range: return L"O servidor nao entregou o trecho pedido de " + url;
        default: return {};
    }
}

}  // namespace

std::wstring ComparingWithLocalCopyText(std::wstring_view path) {
    return L"Comparando com a versao local: " + std::wstring(path);
}

std::wstring UpdatingFileText(std::wstring_view path, std::int32_t reusedPercent) {
    std::wstring text = L"Atualizando: " + std::wstring(path);
    if (reusedPercent >= 0) text += L" (" + std::to_wstring(reusedPercent) + L"% reaproveitado)";
    return text;
}

std::wstring RetryWaitText(const TransferFailure& failure, std::chrono::milliseconds left) {
    const auto seconds = std::max<std::int64_t>(1, (left.count() + 999) / 1000);
    const wchar_t* what = failure.step == TransferStep::Status ? L"Servidor indisponivel." : L"Conexao perdida.";
    return std::wstring(what) + L" Tentando de novo em " + std::to_wstring(seconds) + L" s...";
}

std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure) {
    if (std::wstring common = CommonMessage(url, failure); !common.empty()) return common;
    return kReadingAnswer + WindowsErrorText(failure.code);
}

std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure) {
    return FileTransferMessage(url, sink.target(), sink.failure(), failure);
}

std::wstring FileTransferMessage(const std::wstring& url, const std::filesystem::path& target,
                                 FileSinkFailure sinkFailure, const TransferFailure& failure) {
    if (failure.step == TransferStep::Sink) {
        switch (sinkFailure) {
            case FileSinkFailure::CreateFolder:
                return L"Nao foi possivel criar a pasta: " + target.parent_path().native();
            case FileSinkFailure::Open: return L"Nao foi possivel gravar: " + target.native();
            default: return L"Falha de escrita: " + target.native();
        }
    }
    if (std::wstring common = CommonMessage(url, failure); !common.empty()) return common;
    return kReadingFile + WindowsErrorText(failure.code);
}

std::wstring MemoryTransferOutOfMemoryMessage() { return kReadingAnswer + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); }

std::wstring FileTransferOutOfMemoryMessage() { return kReadingFile + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY); }

std::wstring DiskSpaceMessage(const std::wstring& volume, std::uint64_t missingBytes) {
    return L"Espaco insuficiente no disco " + volume + L" faltam " + ByteSizeText(missingBytes) +
           L" para a atualizacao.";
}

std::wstring DiskFullMessage(std::wstring_view path) {
    return L"Disco cheio: nao foi possivel gravar " + std::wstring(path) + L".";
}

std::wstring ManifestFailureMessage(const ManifestFailure& failure) {
    switch (failure.problem) {
        case ManifestProblem::KeyList: return L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas.";
        case ManifestProblem::Download: return MemoryTransferMessage(failure.subject, failure.transfer);
        case ManifestProblem::TooLarge: return UpdateFailureMessage(UpdateFailure::ManifestTooLarge, failure.subject, 0);
        case ManifestProblem::SignatureMissing: return L"Manifesto recusado: assinatura nao encontrada no servidor.";
        case ManifestProblem::SignatureUnreadable: return L"Manifesto recusado: assinatura ilegivel.";
        case ManifestProblem::SignatureMismatch:
            return L"Manifesto recusado: a assinatura nao confere. O site de atualizacao pode ter sido adulterado.";
        case ManifestProblem::SignatureUnchecked: {
            wchar_t code[16];
            std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(failure.code.value));
            return L"Nao foi possivel verificar a assinatura do manifesto (NTSTATUS " + std::wstring(code) + L").";
        }
        case ManifestProblem::Header:
            switch (failure.header) {
                case ManifestHeaderStatus::VersionMissing: return L"Manifesto recusado: falta a linha de versao.";
                case ManifestHeaderStatus::VersionMalformed: return L"Manifesto recusado: linha de versao invalida.";
                case ManifestHeaderStatus::ExpiryMissing: return L"Manifesto recusado: falta a linha de validade.";
                case ManifestHeaderStatus::ExpiryMalformed: return L"Manifesto recusado: linha de validade invalida.";
                case ManifestHeaderStatus::Ok: break;
            }
            return {};
        case ManifestProblem::Expired:
            return L"Manifesto recusado: validade vencida em " + FormatLocalDateTime(failure.expiresAt) +
                   L". Confira a data e a hora do computador.";
        case ManifestProblem::OlderVersion:
            return L"Manifesto recusado: versao " + std::to_wstring(failure.version) + L" mais antiga que a versao " +
                   std::to_wstring(failure.acceptedVersion) + L" ja aceita neste computador.";
        case ManifestProblem::Lines: return failure.text;
        case ManifestProblem::RecordRead:
            return L"Nao foi possivel ler a versao aceita do manifesto: " + WindowsErrorText(failure.code.value);
        case ManifestProblem::RecordWrite:
            return L"Nao foi possivel registrar a versao do manifesto: " + WindowsErrorText(failure.code.value);
        case ManifestProblem::None: break;
    }
    return {};
}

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
        case UpdateFailure::DiskSpace:
        case UpdateFailure::Write:
            break;
    }
    return {};
}

}  // namespace quorvel
