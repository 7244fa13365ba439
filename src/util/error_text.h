// Readable text of a Windows error code, as the system words it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// The system's message, line break included, or "Erro desconhecido" for a code it does not know.
std::wstring WindowsErrorText(std::uint32_t code);

}  // namespace quorvel
