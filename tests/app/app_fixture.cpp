#include "app_fixture.h"

#include <windowsx.h>

#include "app/settings_file.h"
#include "support/update_test_support.h"

#ifndef QUORVEL_TEST_GAME_EXE
#error "QUORVEL_TEST_GAME_EXE names the test game fixture"
#endif

namespace quorvel::test {

AppTest::AppTest() {
    Set(L"Registry", L"Path", registry.path());
    Set(L"Update", L"AutoUpdate", L"0");
    Set(L"Update", L"BaseUrl", std::wstring(kNobodyListens) + L"update/");
    Set(L"News", L"Url", std::wstring(kNobodyListens) + L"dados/noticias.txt");
}

AppTest::~AppTest() {
    Stop();
    app.reset();
}

void AppTest::Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) const {
    WriteIniString(IniPath(), section, key, value);
}

AppProbe AppTest::Start() {
    app = std::make_unique<App>(dir.path());
    // Nobody listens at the update address: one refused connection, not a run of retries.
    app->SetUpdateTransfers(SingleAttemptOptions());
    app->LoadSettings();
    EXPECT_TRUE(app->CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE));
    return Probe();
}

void AppTest::Stop() {
    if (!app) return;
    const HWND window = Probe().hwnd();
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    DrainMessages();
    app->StopWorkers();
    DrainMessages();
}

void AppTest::Mouse(UINT message, int x, int y) const {
    SendMessageW(Window(), message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
}

void AppTest::ClickButton(const FloatRect& rect) const {
    const POINT centre = Centre(rect);
    Mouse(WM_LBUTTONDOWN, centre.x, centre.y);
    Mouse(WM_LBUTTONUP, centre.x, centre.y);
}

LRESULT AppTest::NcHitTest(int x, int y) const {
    POINT point{x, y};
    ClientToScreen(Window(), &point);
    return SendMessageW(Window(), WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
}

std::filesystem::path AppTest::InstallTestGame(const std::wstring& name, const std::string& options) const {
    const std::filesystem::path target = dir / name;
    std::filesystem::copy_file(QUORVEL_TEST_GAME_EXE, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::path optionsFile = target;
    optionsFile.replace_extension(L".options");
    WriteFileBytes(optionsFile, options);
    return target;
}

POINT Centre(const FloatRect& rect) {
    return POINT{static_cast<LONG>((rect.left + rect.right) / 2), static_cast<LONG>((rect.top + rect.bottom) / 2)};
}

}  // namespace quorvel::test
