// The update's failure texts, each written once here (the messages players have always read):
// those of its transfers, of the manifest's fetch and checks, and of the run's own steps. The lower
// layers report a kind, a subject and a code; only the manifest's line rules word their refusals
// beside the rules, which the operator's tool shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_get.h"
#include "net/transfer_sinks.h"
#include "update/manifest/manifest_fetch.h"

namespace quorvel {

inline constexpr const wchar_t* kUpdateCancelledText = L"Atualizacao cancelada.";

// The run's own status texts.
inline constexpr const wchar_t* kFetchingManifestText = L"Baixando manifesto de atualizacao...";
inline constexpr const wchar_t* kNoFilesPublishedText = L"Nenhum arquivo publicado no manifesto.";
// The last report of a run that downloaded files; the window then keeps the up-to-date text.
inline constexpr const wchar_t* kUpdateDoneText = L"Atualizacao concluida. Pronto para jogar.";
// The final texts of a successful run, short enough for the status line.
inline constexpr const wchar_t* kClientUpToDateMessage = L"Cliente atualizado. Pronto para jogar.";
inline constexpr const wchar_t* kLauncherReplacedMessage = L"Launcher atualizado: nova versao ao reabrir.";

// The status line while the downloads wait for the server and no byte has come for a while.
inline constexpr const wchar_t* kWaitingForServerText = L"Aguardando o servidor...";

// "Comparando com a versao local: Data/Main.pak", while a changed file's old copy is chunked.
std::wstring ComparingWithLocalCopyText(std::wstring_view path);

// "Atualizando: Data/Main.pak", with " (62% reaproveitado)" for a patched file (`reusedPercent`
// from 0; negative for none).
std::wstring UpdatingFileText(std::wstring_view path, std::int32_t reusedPercent);

// The status line while a transfer waits `left` before trying again after `failure`:
// "Conexao perdida. Tentando de novo em 8 s..." (whole seconds rounded up).
std::wstring RetryWaitText(const TransferFailure& failure, std::chrono::milliseconds left);

// For a body read into memory (the manifest): "Erro lendo resposta: ..." and the common steps.
std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure);

// For a body written into `sink`'s file (or `target`, where its writer met `sinkFailure`): "Erro
// lendo arquivo: ...", the file's own failures.
std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure);
std::wstring FileTransferMessage(const std::wstring& url, const std::filesystem::path& target,
                                 FileSinkFailure sinkFailure, const TransferFailure& failure);

// When a transfer could not even be set up for want of memory.
std::wstring MemoryTransferOutOfMemoryMessage();
std::wstring FileTransferOutOfMemoryMessage();

// Why a site's manifest was not taken: "Manifesto recusado: ...", the transfer's text, the line
// rules' own message, or the version record's.
std::wstring ManifestFailureMessage(const ManifestFailure& failure);

// Why a run failed, by kind; `subject` is what the failing step worked on and `code` the code its
// failing call gave (update_outcome.h carries both).
enum class UpdateFailure {
    None,
    Cancelled,         // the player's cancel
    Manifest,          // fetched, verified or read (ManifestProblem); subject: the URL; code: the transfer's,
                       // the NTSTATUS or the registry's status
    ManifestTooLarge,  // subject: the manifest's URL
    Download,          // a file's transfer; subject: the URL; code: WinHTTP's or the HTTP status
    Write,             // the download file could not be made or written; subject: that file; code
    SizeMismatch,      // subject: the entry
    DigestMismatch,    // subject: the entry
    CreateFolder,      // subject: the entry; code
    Replace,           // subject: the entry; code
    DiskSpace,         // subject: the volume; the text comes from DiskSpaceMessage or DiskFullMessage
    Unexpected,        // code, or none when unknown
};

// "Espaco insuficiente no disco C: faltam 1,2 GB para a atualizacao.", before any byte is fetched.
std::wstring DiskSpaceMessage(const std::wstring& volume, std::uint64_t missingBytes);
// "Disco cheio: nao foi possivel gravar Data/Main.pak.", when a write finds the volume full.
std::wstring DiskFullMessage(std::wstring_view path);

// The text of the kinds worded by kind alone (all but None, Manifest, Download, Write and DiskSpace,
// whose text comes from their step). `code` is a Windows error code.
std::wstring UpdateFailureMessage(UpdateFailure failure, const std::wstring& subject, std::uint32_t code);

}  // namespace quorvel
