// Readable text of a Windows error code, as the system words it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// The system's message, line break included. WinHTTP's own codes (12001 to 12999) come from
// winhttp.dll's message table, or, where that has none, from a short Portuguese text of our own
// that names the code. Any other code the system does not know gives "Erro desconhecido".
std::wstring WindowsErrorText(std::uint32_t code);

}  // namespace quorvel
