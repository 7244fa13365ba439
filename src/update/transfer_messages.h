// The update's wording of failed transfers (the messages players have always read).
#pragma once

#include <chrono>
#include <string>

#include "net/http_get.h"
#include "net/transfer_sinks.h"

namespace quorvel {

// The status line while a transfer waits `left` before trying again after `failure`:
// "Conexao perdida. Tentando de novo em 8 s..." (whole seconds rounded up).
std::wstring RetryWaitText(const TransferFailure& failure, std::chrono::milliseconds left);

// For a body read into memory (the manifest): "Erro lendo resposta: ..." and the common steps.
std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure);

// For a body written into `sink`'s file: "Erro lendo arquivo: ...", the file's own failures.
std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure);

}  // namespace quorvel
