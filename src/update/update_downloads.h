// The update's use of the transfer layer: its session options and its wording of failed transfers
// (the messages players have always read).
#pragma once

#include <string>

#include "update/http_transfer.h"
#include "update/transfer_sinks.h"

namespace quorvel {

// The update's user agent and time-outs, with two retries of a body that broke off.
HttpSessionOptions UpdateSessionOptions();

// For a body read into memory (the manifest): "Erro lendo resposta: ..." and the common steps.
std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure);

// For a body written into `sink`'s file: "Erro lendo arquivo: ...", the file's own failures.
std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure);

}  // namespace quorvel
