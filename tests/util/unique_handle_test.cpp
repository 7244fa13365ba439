#include "util/handles.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UniqueHandleTest, ResetKeepsTheLastErrorOfTheFailureBeforeIt) {
    // A value no kernel object has: closing it fails and sets a last error of its own, which is
    // what an owner's close must not leave behind.
    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0));
    SetLastError(ERROR_SUCCESS);
    ASSERT_FALSE(CloseHandle(bogus));
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    for (const bool viaDestructor : {false, true}) {
        SCOPED_TRACE(viaDestructor ? "destructor" : "reset");
        {
            UniqueKernelHandle owner(bogus);
            SetLastError(ERROR_FILE_NOT_FOUND);  // the failure the caller is about to report
            if (!viaDestructor) {
                owner.reset();
                EXPECT_FALSE(owner);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
                SetLastError(ERROR_FILE_NOT_FOUND);
            }
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }

    UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    SetLastError(ERROR_ACCESS_DENIED);
    event.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(UniqueHandleTest, FileOwnerTreatsTheInvalidValueAsNoHandleAndClosesARealOne) {
    const UniqueFile missing(CreateFileW(L"Z:\\no\\such\\folder\\file.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    EXPECT_FALSE(missing);

    wchar_t folder[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameW(folder, L"qvh", 0, name), 0u);
    {
        const UniqueFile held(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                                          nullptr));
        ASSERT_TRUE(held);
        // Opened without sharing: a second open fails while the owner holds it.
        const UniqueFile second(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(second);
    }
    // Closing deleted the file, so the owner did close it.
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(name);
}

TEST(UniqueHandleTest, ScopedSelectionPutsBackWhatWasSelectedBefore) {
    const UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_FONT);
    const UniqueFont font(CreateFontW(-20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma"));
    ASSERT_TRUE(font);
    {
        const ScopedSelection selection(dc.get(), font.get());
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), font.get());
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), before);
}

}  // namespace
}  // namespace quorvel
