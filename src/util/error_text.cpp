#include "util/error_text.h"

#include <windows.h>

#include <cwchar>

namespace quorvel {

namespace {

constexpr std::uint32_t kFirstWinHttpCode = 12001;
constexpr std::uint32_t kLastWinHttpCode = 12999;

std::wstring FormattedText(DWORD flags, const void* source, std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

// For systems whose winhttp.dll carries no message table (Wine's, for one).
const wchar_t* KnownWinHttpText(std::uint32_t code) {
    switch (code) {
        case 12002: return L"A operacao excedeu o tempo limite.";
        case 12005: return L"O endereco e invalido.";
        case 12006: return L"O esquema do endereco nao e suportado.";
        case 12007: return L"O nome do servidor nao pode ser resolvido.";
        case 12017: return L"A operacao foi cancelada.";
        case 12029: return L"Nao foi possivel conectar ao servidor.";
        case 12030: return L"A conexao com o servidor foi encerrada.";
        case 12152: return L"O servidor enviou uma resposta invalida.";
        case 12156: return L"O redirecionamento falhou.";
        case 12157: return L"Erro no canal seguro (TLS).";
        case 12175: return L"Falha de seguranca na conexao.";
        default: return nullptr;
    }
}

std::wstring WinHttpErrorText(std::uint32_t code) {
    // The launcher links WinHTTP, so the module is already loaded wherever such a code arises.
    if (const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"); winhttp != nullptr) {
        std::wstring text = FormattedText(FORMAT_MESSAGE_FROM_HMODULE, winhttp, code);
        if (!text.empty()) return text;
    }
    std::wstring text = FormattedText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
    if (!text.empty()) return text;
    const wchar_t* known = KnownWinHttpText(code);
    return (known != nullptr ? std::wstring(known) : std::wstring(L"Erro de rede.")) + L" (WinHTTP " +
           std::to_wstring(code) + L")\r\n";
}

}  // namespace

std::wstring WindowsErrorText(std::uint32_t code) {
    if (code >= kFirstWinHttpCode && code <= kLastWinHttpCode) return WinHttpErrorText(code);
    std::wstring text = FormattedText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
    if (!text.empty()) return text;
    // A status code (security or COM) that the system has no text for here: its number at least
    // lets the player's report be looked up.
    if ((code & 0x80000000u) != 0) {
        wchar_t hex[16];
        swprintf(hex, 16, L"0x%08X", code);
        return L"Erro desconhecido (" + std::wstring(hex) + L")";
    }
    return L"Erro desconhecido";
}

}  // namespace quorvel
