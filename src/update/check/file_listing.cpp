#include "update/check/file_listing.h"

#include <windows.h>

#include <algorithm>
#include <unordered_map>

#include "util/handles.h"
#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kListingBufferBytes = 64 * 1024;

// The parts of a listed path: the folder to list (as Windows would open it) and the name in it,
// upper-cased as the file system compares names.
struct Wanted {
    std::wstring name;
    std::size_t index;
};
struct FolderToList {
    std::wstring path;
    std::vector<Wanted> names;
};

// Where a listed entry's file is: its folder's index, and its name's length in the last element of
// its path (kOtherName: the name is kept apart; kNotPlaced: not listed).
constexpr std::uint16_t kNotPlaced = 0xFFFF;
constexpr std::uint16_t kOtherName = 0xFFFE;
struct Placed {
    std::uint32_t folder = 0;
    std::uint16_t nameLength = kNotPlaced;
};

// The path's last element, after its last separator.
std::wstring_view LastElement(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L"/\\");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

// One listing of `folder` (on the client folder's volume, `serial`): the states of the names it
// wants, and the leftover downloads beside them.
void ListFolder(const FolderToList& folder, std::uint32_t serial, FileListing& listing) {
    const UniqueFile handle(CreateFileW(folder.path.c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return;
    const std::wstring leftover = FileSystemUpperCase(kTemporaryFileSuffix);
    std::vector<std::uint64_t> buffer(kListingBufferBytes / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(handle.get(), kind, buffer.data(), kListingBufferBytes)) {
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            if ((item->FileAttributes & kNotPlain) == 0) {
                const std::wstring_view written(item->FileName, item->FileNameLength / sizeof(wchar_t));
                const std::wstring name = FileSystemUpperCase(written);
                const auto found = std::lower_bound(folder.names.begin(), folder.names.end(), name,
                                                    [](const Wanted& w, const std::wstring& n) { return w.name < n; });
                if (found != folder.names.end() && found->name == name) {
                    FileState state;
                    state.size = static_cast<std::uint64_t>(item->EndOfFile.QuadPart);
                    state.lastWriteTime = static_cast<std::uint64_t>(item->LastWriteTime.QuadPart);
                    state.changeTime = static_cast<std::uint64_t>(item->ChangeTime.QuadPart);
                    state.fileId = static_cast<std::uint64_t>(item->FileId.QuadPart);
                    state.volumeSerial = serial;
                    // Two listed spellings of one name are one entry (ParseManifest), so one hit.
                    listing.states.Set(found->index, state);
                } else if (name.size() > leftover.size() &&
                           name.compare(name.size() - leftover.size(), leftover.size(), leftover) == 0) {
                    listing.leftovers->push_back(folder.path + L"\\" + std::wstring(written));
                }
            }
            if (item->NextEntryOffset == 0) break;
            at += item->NextEntryOffset;
        }
    }
}

// Whether every folder from the client folder `root` down to `folder` (full paths) is a plain one:
// a link or mount point may lead to another volume, whose file ids and times say nothing here.
bool ReachedWithoutLinks(const std::wstring& root, const std::wstring& folder,
                         std::unordered_map<std::wstring, bool>& plain) {
    if (folder.size() < root.size() || FileSystemUpperCase(std::wstring_view(folder).substr(0, root.size())) !=
                                           FileSystemUpperCase(root)) {
        return false;
    }
    for (std::size_t at = root.size(); at < folder.size();) {
        std::size_t next = folder.find(L'\\', at + 1);
        if (next == std::wstring::npos) next = folder.size();
        const std::wstring prefix = folder.substr(0, next);
        auto [known, added] = plain.try_emplace(FileSystemUpperCase(prefix), false);
        if (added) {
            const DWORD attributes = GetFileAttributesW(prefix.c_str());
            known->second = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        }
        if (!known->second) return false;
        at = next;
    }
    return true;
}

}  // namespace

ListedStates::ListedStates(std::size_t count, std::uint32_t volumeSerial)
    : held_(count), present_(count, false), volumeSerial_(volumeSerial) {}

std::optional<FileState> ListedStates::operator[](std::size_t index) const noexcept {
    if (!present_[index]) return std::nullopt;
    const Held& held = held_[index];
    return FileState{held.size, held.lastWriteTime, held.changeTime, held.fileId, volumeSerial_};
}

void ListedStates::Set(std::size_t index, const std::optional<FileState>& state) noexcept {
    present_[index] = state && state->volumeSerial == volumeSerial_;
    if (present_[index]) held_[index] = Held{state->size, state->lastWriteTime, state->changeTime, state->fileId};
}

bool FileSystemKeepsFileStates(std::wstring_view fileSystemName) {
    const std::wstring name = FileSystemUpperCase(fileSystemName);
    return name == L"NTFS";
}

FileListing ListFileStates(const fs::path& clientDirectory, const ManifestEntries& entries,
                           const std::vector<bool>* only) {
    FileListing listing;
    // The volume is asked about once: under Wine each such query costs a millisecond.
    const UniqueFile root(CreateFileW(clientDirectory.empty() ? L"." : clientDirectory.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (!root || !GetVolumeInformationByHandleW(root.get(), nullptr, 0, &serial, nullptr, nullptr, fileSystem,
                                                MAX_PATH + 1) ||
        !FileSystemKeepsFileStates(fileSystem)) {
        listing.states = ListedStates(entries.size(), 0);
        return listing;
    }
    listing.states = ListedStates(entries.size(), serial);
    std::wstring rootPath = FullPathName(clientDirectory.empty() ? L"." : clientDirectory.native());
    while (rootPath.size() > 3 && rootPath.back() == L'\\') rootPath.pop_back();
    // Each entry's folder, and its name as the length the system leaves of the path's last element;
    // the names themselves are made one folder at a time, so a client of many files holds a few
    // bytes per file here rather than every name at once.
    std::vector<FolderToList> folders;
    std::unordered_map<std::wstring, std::size_t> folderIndex;
    std::vector<Placed> placed(entries.size());
    std::vector<std::pair<std::size_t, std::wstring>> otherNames;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (only != nullptr && (i >= only->size() || !(*only)[i])) continue;
        const std::wstring full = FullPathName((clientDirectory / entries[i].path).native());
        const std::size_t slash = full.find_last_of(L'\\');
        if (full.empty() || slash == std::wstring::npos) continue;
        std::wstring parent = full.substr(0, slash == 2 ? 3 : slash);
        auto [at, added] = folderIndex.try_emplace(FileSystemUpperCase(parent), folders.size());
        if (added) folders.push_back({std::move(parent), {}});
        placed[i].folder = static_cast<std::uint32_t>(at->second);
        const std::wstring_view name = std::wstring_view(full).substr(slash + 1);
        // The system drops trailing dots and blanks, nothing else of a listable name.
        if (const std::wstring_view written = LastElement(entries[i].path); written.starts_with(name)) {
            placed[i].nameLength = static_cast<std::uint16_t>(name.size());
        } else {
            placed[i].nameLength = kOtherName;
            otherNames.emplace_back(i, name);
        }
    }
    // The client folder itself is looked into for leftovers even when it holds no listed file.
    if (folderIndex.try_emplace(FileSystemUpperCase(rootPath), folders.size()).second) folders.push_back({rootPath, {}});
    folderIndex.clear();

    // The entries by folder.
    std::vector<std::uint32_t> firstOf(folders.size() + 1, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (placed[i].nameLength != kNotPlaced) ++firstOf[placed[i].folder + 1];
    }
    for (std::size_t f = 0; f < folders.size(); ++f) firstOf[f + 1] += firstOf[f];
    std::vector<std::uint32_t> byFolder(firstOf.back());
    {
        std::vector<std::uint32_t> next(firstOf.begin(), firstOf.end() - 1);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (placed[i].nameLength != kNotPlaced) byFolder[next[placed[i].folder]++] = static_cast<std::uint32_t>(i);
        }
    }
    const auto nameOf = [&](std::size_t i) -> std::wstring_view {
        if (placed[i].nameLength != kOtherName) return LastElement(entries[i].path).substr(0, placed[i].nameLength);
        const auto found = std::lower_bound(otherNames.begin(), otherNames.end(), i,
                                            [](const auto& other, std::size_t index) { return other.first < index; });
        return found->second;
    };

    listing.leftovers.emplace();
    std::unordered_map<std::wstring, bool> plain;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        FolderToList& folder = folders[f];
        for (std::uint32_t k = firstOf[f]; k < firstOf[f + 1]; ++k) {
            folder.names.push_back({FileSystemUpperCase(nameOf(byFolder[k])), byFolder[k]});
        }
        std::sort(folder.names.begin(), folder.names.end(),
                  [](const Wanted& a, const Wanted& b) { return a.name < b.name; });
        if (ReachedWithoutLinks(rootPath, folder.path, plain)) ListFolder(folder, serial, listing);
        folder = FolderToList{};
    }
    return listing;
}

}  // namespace quorvel
