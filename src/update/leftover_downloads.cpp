/*
 * Deletes downloads left over by earlier runs and counts those that went. A list passed by the
 * caller is deleted as it stands, without reading a folder; otherwise the client folder and then
 * the folders of the entries are searched. It must run once no transfer is under way or waiting to
 * be resumed, since such a partial file bears the same suffix and would go too.
 */
#include "update/leftover_downloads.h"

#include <windows.h>

#include <string>
#include <unordered_set>

#include "util/exception_boundary.h"
#include "util/handles.h"
#include "util/paths.h"

namespace quorvel {

namespace {

std::size_t RemoveIn(const std::wstring& folder) {
    const std::wstring suffix = FileSystemUpperCase(kTemporaryFileSuffix);
    WIN32_FIND_DATAW data{};
    // The pattern narrows the listing; the name is compared again, short names being matched too.
    const UniqueFind find(FindFirstFileExW((folder + L"\\*" + kTemporaryFileSuffix).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!find) return 0;
    std::size_t removed = 0;
    do {
        constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        // In a do-while, continue still runs the FindNextFileW condition, so a skipped entry
        // cannot stall the loop.
        if ((data.dwFileAttributes & kNotPlain) != 0) continue;
        const std::wstring name = FileSystemUpperCase(data.cFileName);
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        if (DeleteFileW((folder + L"\\" + data.cFileName).c_str())) ++removed;
    } while (FindNextFileW(find.get(), &data));
    return removed;
}

}  // namespace

std::size_t RemoveStaleDownloads(const std::filesystem::path& clientDirectory,
                                 const ManifestEntries& entries,
                                 const std::optional<std::vector<std::wstring>>& seen) noexcept {
    // An empty list still counts as given: nothing is deleted and no search follows.
    if (seen) {
        std::size_t removed = 0;
        for (const std::wstring& path : *seen) removed += DeleteFileW(path.c_str()) ? 1 : 0;
        return removed;
    }
    return Guarded(
        [&] {
            std::unordered_set<std::wstring> seen;
            std::size_t removed = 0;
            const auto visit = [&](std::wstring folder) {
                while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
                // Keys are upper-cased so that entries under Data and data cause one search, not
                // two.
                if (folder.empty() || !seen.insert(FileSystemUpperCase(folder)).second) return;
                removed += RemoveIn(folder);
            };
            visit(FullPathName(clientDirectory.empty() ? L"." : clientDirectory.native()));
            for (const ManifestEntry& entry : entries) {
                const std::wstring full = FullPathName((clientDirectory / entry.path).native());
                const std::size_t slash = full.find_last_of(L'\\');
                if (slash != std::wstring::npos) visit(full.substr(0, slash));
            }
            return removed;
        },
        [](std::uint32_t) { return std::size_t{0}; });
}

}  // namespace quorvel
