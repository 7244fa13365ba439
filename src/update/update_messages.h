// The update's failure texts, each written once here (the messages players have always read):
// those of its transfers and those of the run's own steps. The manifest's line and signature rules
// word their refusals beside the rules themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_get.h"
#include "net/transfer_sinks.h"

namespace quorvel {

inline constexpr const wchar_t* kUpdateCancelledText = L"Atualizacao cancelada.";

// The status line while a transfer waits `left` before trying again after `failure`:
// "Conexao perdida. Tentando de novo em 8 s..." (whole seconds rounded up).
std::wstring RetryWaitText(const TransferFailure& failure, std::chrono::milliseconds left);

// For a body read into memory (the manifest): "Erro lendo resposta: ..." and the common steps.
std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure);

// For a body written into `sink`'s file: "Erro lendo arquivo: ...", the file's own failures.
std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure);

// When a transfer could not even be set up for want of memory.
std::wstring MemoryTransferOutOfMemoryMessage();
std::wstring FileTransferOutOfMemoryMessage();

// Why a run failed, by kind; `subject` is the entry's path (or the manifest's URL) and `code` a
// Windows error code where the kind has one.
enum class UpdateFailure {
    None,
    Cancelled,         // the player's cancel
    Manifest,          // fetched, verified or read: the text comes from that step
    ManifestTooLarge,  // subject: the manifest's URL
    Download,          // a file's transfer: the text comes from FileTransferMessage
    SizeMismatch,      // subject: the entry
    DigestMismatch,    // subject: the entry
    CreateFolder,      // subject: the entry
    Replace,           // subject: the entry; code
    Unexpected,        // code, or 0 when unknown
};

// The text of the kinds worded here (all but None, Manifest and Download).
std::wstring UpdateFailureMessage(UpdateFailure failure, const std::wstring& subject, std::uint32_t code);

}  // namespace quorvel
