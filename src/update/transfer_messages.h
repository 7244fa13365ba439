// The update's wording of failed transfers (the messages players have always read).
#pragma once

#include <string>

#include "net/http_get.h"
#include "net/transfer_sinks.h"

namespace quorvel {

// For a body read into memory (the manifest): "Erro lendo resposta: ..." and the common steps.
std::wstring MemoryTransferMessage(const std::wstring& url, const TransferFailure& failure);

// For a body written into `sink`'s file: "Erro lendo arquivo: ...", the file's own failures.
std::wstring FileTransferMessage(const std::wstring& url, const FileSink& sink, const TransferFailure& failure);

}  // namespace quorvel
