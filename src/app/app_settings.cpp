// Moving the player's video settings and login between the child controls, the settings file and
// the game client's registry key and option file.
#include "app/app_settings.h"

#include <string>

#include "app/host_migration.h"
#include "app/resolution_text.h"
#include "app/settings_file.h"
#include "game/client_option_file.h"
#include "game/registry_settings.h"

namespace quorvel {
namespace {

constexpr int kComboTextCapacity = 64;
constexpr int kLoginCapacity = 256;

bool IsChecked(HWND checkBox) { return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The combo box's item text, or empty for a missing item or one too long for the buffer.
std::wstring ComboItemText(HWND combo, LRESULT index) {
    wchar_t text[kComboTextCapacity] = {};
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length >= 0 && length < kComboTextCapacity) {
        SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    }
    return text;
}

}  // namespace

void AppSettings::Load() {
    iniPath = SettingsFile();
    config = LoadConfig(iniPath.wstring());
    if (MigrateFromOldHosts(config)) SaveConfig(iniPath.wstring(), config);
}

bool AppSettings::Apply(const ChildControls& controls, HWND owner) {
    const LRESULT selection = SendMessageW(controls.resolutionCombo, CB_GETCURSEL, 0, 0);
    const std::wstring choice = selection >= 0 ? ComboItemText(controls.resolutionCombo, selection) : std::wstring();
    ParseResolutionText(choice.c_str(), config.width, config.height);
    config.windowed = IsChecked(controls.windowedCheck);
    config.rememberLogin = IsChecked(controls.rememberLoginCheck);

    wchar_t login[kLoginCapacity] = {};
    GetWindowTextW(controls.loginEdit, login, kLoginCapacity);
    config.username = login;

    SaveConfig(iniPath.wstring(), config);

    std::wstring error;
    if (!WriteVideoSettings(config, error)) {
        MessageBoxW(owner, error.c_str(), L"Quorvel - Configuracao de video", MB_ICONERROR);
        return false;
    }
    WriteClientOptionFile(directory, config);
    return true;
}

void AppSettings::SyncControls(const ChildControls& controls) {
    int width = config.width;
    int height = config.height;
    bool windowed = config.windowed;
    if (ReadVideoSettings(config, width, height, windowed)) {
        config.width = width;
        config.height = height;
        config.windowed = windowed;
    }

    const std::wstring wanted = ResolutionText(config.width, config.height);
    LRESULT index = 1;  // "1024 x 768" when the size is not in the list
    const LRESULT count = SendMessageW(controls.resolutionCombo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        if (ComboItemText(controls.resolutionCombo, i) == wanted) {
            index = i;
            break;
        }
    }
    SendMessageW(controls.resolutionCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(controls.windowedCheck, BM_SETCHECK, config.windowed ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(controls.rememberLoginCheck, BM_SETCHECK, config.rememberLogin ? BST_CHECKED : BST_UNCHECKED, 0);
    SetWindowTextW(controls.loginEdit, config.username.c_str());
}

}  // namespace quorvel
