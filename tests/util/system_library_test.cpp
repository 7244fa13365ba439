#include "util/system_library.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::wstring ModulePath(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    name.resize(GetModuleFileNameW(module, name.data(), MAX_PATH));
    return name;
}

std::wstring SystemDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    dir.resize(GetSystemDirectoryW(dir.data(), MAX_PATH));
    return dir;
}

TEST(LoadSystemLibrary, LoadsFromTheSystemFolder) {
    HMODULE module = LoadSystemLibrary(L"comctl32.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(fs::path(ModulePath(module)).parent_path(), fs::path(SystemDirectory()));
}

TEST(LoadSystemLibrary, IgnoresALibraryInTheWorkingAndExeFolders) {
    // A loadable image under a name no system library has, in the working folder and beside the exe.
    TempDir dir;
    const std::wstring self = ModulePath(nullptr);
    const fs::path besideExe = fs::path(self).parent_path() / L"quorvel-planted.dll";
    ASSERT_TRUE(CopyFileW(self.c_str(), (dir / L"quorvel-planted.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(self.c_str(), besideExe.c_str(), FALSE));
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());

    // The ordinary search finds the planted one; the system folder has none.
    HMODULE planted = LoadLibraryExW(L"quorvel-planted.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(planted, nullptr);
    if (planted != nullptr) FreeLibrary(planted);
    SetLastError(0);
    EXPECT_EQ(LoadSystemLibrary(L"quorvel-planted.dll"), nullptr);
    EXPECT_NE(GetLastError(), 0u);

    fs::current_path(before);
    DeleteFileW(besideExe.c_str());
}

TEST(LoadSystemLibrary, RefusesNamesThatAreNotBareFileNames) {
    const std::wstring full = SystemDirectory() + L"\\comctl32.dll";
    const wchar_t* const names[] = {nullptr,           L"",          L"..\\comctl32.dll", L"system32\\comctl32.dll",
                                    L"sub/comctl32.dll", L"C:comctl32.dll", full.c_str()};
    for (const wchar_t* name : names) {
        SCOPED_TRACE(name == nullptr ? std::wstring(L"(null)") : std::wstring(name));
        SetLastError(0);
        EXPECT_EQ(LoadSystemLibrary(name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(SystemFunction, FindsAProcedureOrNothing) {
    using ExecuteFunction = HINSTANCE(WINAPI*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, int);
    EXPECT_NE(SystemFunction<ExecuteFunction>(L"shell32.dll", "ShellExecuteW"), nullptr);
    EXPECT_EQ(SystemFunction<ExecuteFunction>(L"shell32.dll", "NoSuchProcedureAnywhere"), nullptr);
    EXPECT_EQ(SystemFunction<ExecuteFunction>(L"quorvel-missing.dll", "ShellExecuteW"), nullptr);
}

}  // namespace
}  // namespace quorvel
