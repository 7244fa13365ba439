#include "game/registry_settings.h"

#include <cwctype>

#include "util/handles.h"

namespace quorvel {

namespace {

std::wstring UpperCase(std::wstring text) {
    for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towupper(unit));
    return text;
}

// Status codes are signed, the numbers compared in the verification unsigned.
std::wstring StatusText(LSTATUS status) { return std::to_wstring(static_cast<long>(status)); }
std::wstring NumberText(DWORD value) { return std::to_wstring(static_cast<unsigned long>(value)); }

// REG_DWORD data is the bit pattern of the signed setting, so -1 is stored as 0xFFFFFFFF.
DWORD AsDword(int value) { return static_cast<DWORD>(value); }

struct ModeData {
    int windowMode;
    int fullScreen;
};

ModeData ModeDataFor(const LauncherConfig& config) {
    if (config.windowed) return {config.windowedModeData, config.fullScreenFlagWindowedData};
    return {config.fullScreenModeData, config.fullScreenFlagFullScreenData};
}

bool WriteDwordRows(HKEY key, const LauncherConfig& config, const ModeData& mode, std::wstring& error) {
    const bool sizeOnly = UpperCase(config.resolutionMode) == L"WIDTHHEIGHT";
    if (!sizeOnly) {
        const DWORD index = AsDword(ResolutionIndexForSize(config.width, config.height));
        if (!WriteRegistryDword(key, config.resolutionValue, index, error)) return false;
        if (!WriteRegistryDword(key, config.resolutionAValue, index, error)) return false;
    }
    if (!WriteRegistryDword(key, config.widthValue, AsDword(config.width), error)) return false;
    if (!WriteRegistryDword(key, config.heightValue, AsDword(config.height), error)) return false;
    if (!WriteRegistryDword(key, config.windowModeValue, AsDword(mode.windowMode), error)) return false;
    if (!WriteRegistryDword(key, config.fullScreenValue, AsDword(mode.fullScreen), error)) return false;
    if (config.writeCompatibilityValues &&
        !WriteRegistryDword(key, config.windowedAliasValue, config.windowed ? 1u : 0u, error)) {
        return false;
    }
    return true;
}

// When the name is not remembered the value is still written, empty, so an older name is erased.
bool WriteLoginValue(HKEY key, const LauncherConfig& config, std::wstring& error) {
    if (config.loginIdValue.empty()) return true;
    const std::wstring login = config.rememberLogin ? config.username : std::wstring();
    const DWORD bytes = static_cast<DWORD>((login.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key, config.loginIdValue.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(login.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        error = L"Nao foi possivel gravar o login no valor \"" + config.loginIdValue + L"\". Codigo: " +
                StatusText(status);
        return false;
    }
    return true;
}

bool VerifyWrittenMode(HKEY key, const LauncherConfig& config, const ModeData& mode, std::wstring& error) {
    DWORD windowMode = 0;
    if (!ReadRegistryDword(key, config.windowModeValue, windowMode)) {
        error = L"O launcher gravou o Registro, mas nao conseguiu ler WindowMode para confirmar a configuracao.";
        return false;
    }
    if (windowMode != AsDword(mode.windowMode)) {
        error = L"Falha ao confirmar WindowMode.\nEsperado: " + NumberText(AsDword(mode.windowMode)) + L"\nLido: " +
                NumberText(windowMode);
        return false;
    }
    // A full-screen flag that cannot be read back is accepted; only a different number fails.
    DWORD fullScreen = 0;
    if (!config.fullScreenValue.empty() && ReadRegistryDword(key, config.fullScreenValue, fullScreen) &&
        fullScreen != AsDword(mode.fullScreen)) {
        error = L"Falha ao confirmar FullScreen.\nEsperado: " + NumberText(AsDword(mode.fullScreen)) + L"\nLido: " +
                NumberText(fullScreen);
        return false;
    }
    return true;
}

}  // namespace

int ResolutionIndexForSize(int width, int height) {
    for (const ResolutionRow& row : kResolutionTable) {
        if (row.width == width && row.height == height) return row.index;
    }
    return width == 1600 && height == 900 ? 5 : 2;
}

bool ResolutionSizeForIndex(DWORD index, int& width, int& height) {
    for (const ResolutionRow& row : kResolutionTable) {
        if (AsDword(row.index) == index) {
            width = row.width;
            height = row.height;
            return true;
        }
    }
    return false;
}

HKEY ParseRegistryRoot(const std::wstring& text) {
    const std::wstring upper = UpperCase(text);
    if (upper == L"HKLM" || upper == L"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    return HKEY_CURRENT_USER;
}

bool ReadRegistryDword(HKEY key, const std::wstring& name, DWORD& value) {
    if (name.empty()) return false;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return false;
    value = data;
    return true;
}

bool WriteRegistryDword(HKEY key, const std::wstring& name, DWORD value, std::wstring& error) {
    if (name.empty()) return true;
    const LSTATUS status =
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (status != ERROR_SUCCESS) {
        error = L"Nao foi possivel gravar o valor \"" + name + L"\" no Registro. Codigo: " + StatusText(status);
        return false;
    }
    return true;
}

bool WriteVideoSettingsToView(const LauncherConfig& config, REGSAM viewFlag, bool verify, std::wstring& error) {
    UniqueRegistryKey key;
    const LSTATUS status =
        RegCreateKeyExW(ParseRegistryRoot(config.registryRoot), config.registryPath.c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE | viewFlag, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        key.release();  // nothing was opened; the out-parameter is not a handle to close
        error = L"Nao foi possivel abrir/criar:\n" + config.registryPath + L"\nCodigo do Registro: " + StatusText(status);
        return false;
    }

    const ModeData mode = ModeDataFor(config);
    if (!WriteDwordRows(key.get(), config, mode, error)) return false;
    if (!WriteLoginValue(key.get(), config, error)) return false;
    RegFlushKey(key.get());

    return !verify || VerifyWrittenMode(key.get(), config, mode, error);
}

bool WriteVideoSettings(const LauncherConfig& config, std::wstring& error) {
    error.clear();
    const bool written = WriteVideoSettingsToView(config, KEY_WOW64_32KEY, true, error);
    if (written && config.mirror64BitView) {
        // The copy for 64-bit readers is a courtesy: its failure is not the player's concern.
        std::wstring mirrorError;
        WriteVideoSettingsToView(config, KEY_WOW64_64KEY, false, mirrorError);
    }
    return written;
}

bool ReadVideoSettingsFromView(const LauncherConfig& config, REGSAM viewFlag, int& width, int& height,
                               bool& windowed) {
    UniqueRegistryKey key;
    if (RegOpenKeyExW(ParseRegistryRoot(config.registryRoot), config.registryPath.c_str(), 0,
                      KEY_QUERY_VALUE | viewFlag, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }

    bool found = false;
    int foundWidth = 0;
    int foundHeight = 0;
    DWORD storedWidth = 0;
    DWORD storedHeight = 0;
    if (ReadRegistryDword(key.get(), config.widthValue, storedWidth) &&
        ReadRegistryDword(key.get(), config.heightValue, storedHeight) && storedWidth >= 640 && storedHeight >= 480) {
        foundWidth = static_cast<int>(storedWidth);
        foundHeight = static_cast<int>(storedHeight);
        found = true;
    } else {
        DWORD index = 0;
        found = ReadRegistryDword(key.get(), config.resolutionValue, index) &&
                ResolutionSizeForIndex(index, foundWidth, foundHeight);
    }

    DWORD windowMode = 0;
    if (ReadRegistryDword(key.get(), config.windowModeValue, windowMode)) {
        windowed = windowMode == AsDword(config.windowedModeData);
    }

    if (found) {
        width = foundWidth;
        height = foundHeight;
    }
    return found;
}

bool ReadVideoSettings(const LauncherConfig& config, int& width, int& height, bool& windowed) {
    bool found = ReadVideoSettingsFromView(config, KEY_WOW64_32KEY, width, height, windowed);
    if (!found && config.mirror64BitView) {
        found = ReadVideoSettingsFromView(config, KEY_WOW64_64KEY, width, height, windowed);
    }
    return found;
}

}  // namespace quorvel
