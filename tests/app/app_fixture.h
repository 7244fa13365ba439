// A launcher App running inside the test process on a temporary client directory, with its own
// registry key, no automatic update and no reachable web site unless a test sets one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app_harness.h"
#include "app_probe.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace quorvel::test {

// Connections to this address are refused at once.
inline constexpr const wchar_t* kNobodyListens = L"http://127.0.0.1:9/";

class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    std::wstring IniPath() const { return (dir / L"LauncherOption.ini").wstring(); }
    // One key of the launcher's settings file.
    void Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) const;
    // The update base address on `server`, below "/update/".
    void SetUpdateSite(const HttpTestServer& server) const { Set(L"Update", L"BaseUrl", server.Url("/update/")); }

    // Builds the App, loads its settings and creates its window, as Run does before its loop.
    AppProbe Start();
    AppProbe Probe() const { return AppProbe(*app); }
    // Destroys the window and joins the workers; the App stays for inspection.
    void Stop();

    HWND Window() const { return Probe().hwnd(); }
    // Sends a mouse message at client point x, y.
    void Mouse(UINT message, int x, int y) const;
    void ClickButton(const FloatRect& rect) const;
    LRESULT NcHitTest(int x, int y) const;

    // Copies the test game beside the launcher as `name` with the given options file.
    std::filesystem::path InstallTestGame(const std::wstring& name, const std::string& options) const;

    TempDir dir;
    TestRegistryKey registry;
    std::unique_ptr<App> app;
};

// Centre of a button's rectangle.
POINT Centre(const FloatRect& rect);

}  // namespace quorvel::test
