// The platform's own limit for a start that trusts its record of verified files: the folders of
// every listed file listed once each with GetFileInformationByHandleEx (FileIdBothDirectoryInfo:
// sizes, times and file ids), nothing read, nothing hashed.
// Usage: bench_list_loop CLIENT_DIR MANIFEST
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel::bench;
    if (argc != 3) Fail("usage: bench_list_loop CLIENT_DIR MANIFEST");
    const std::wstring clientDir = argv[1];
    const std::vector<ListedFile> files = ReadListedFiles(argv[2]);
    const double start = NowSeconds();
    std::set<std::wstring> folders;
    for (const ListedFile& file : files) {
        std::wstring path = clientDir + L"\\" + file.path;
        for (wchar_t& c : path) {
            if (c == L'/') c = L'\\';
        }
        folders.insert(path.substr(0, path.find_last_of(L'\\')));
    }
    std::vector<unsigned char> buffer(64 * 1024);
    std::uint64_t listed = 0;
    for (const std::wstring& folder : folders) {
        const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) Fail("cannot open a listed folder");
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        while (GetFileInformationByHandleEx(handle, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            kind = FileIdBothDirectoryInfo;
            for (const unsigned char* at = buffer.data();;) {
                const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                ++listed;
                if (item->NextEntryOffset == 0) break;
                at += item->NextEntryOffset;
            }
        }
        CloseHandle(handle);
    }
    Report("seconds", NowSeconds() - start);
    Report("folders", static_cast<std::uint64_t>(folders.size()));
    Report("names", listed);
    return 0;
}
