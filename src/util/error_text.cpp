#include "util/error_text.h"

#include <windows.h>

namespace quorvel {

std::wstring WindowsErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
    } else {
        text = L"Erro desconhecido";
    }
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

}  // namespace quorvel
