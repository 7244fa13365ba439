#include "update/check/verified_state.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "update/manifest/version_record.h"
#include "util/exception_boundary.h"
#include "util/handles.h"
#include "util/paths.h"
#include "util/sha256.h"
#include "util/support_log.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic{"QVSTATE\0", 8};
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 4 + 4 + 8 + 8;
constexpr std::size_t kFileBytes = 8 + 8 + 8 + 8 + 4 + 32;
constexpr std::size_t kChecksumBytes = 64;
// A folder identity is a path: at most 32,767 UTF-16 units.
constexpr std::uint32_t kMaxIdentityUnits = 32767;
constexpr const wchar_t* kStoreFolder = L"VerifiedState";
constexpr const wchar_t* kRecordExtension = L".state";
constexpr std::size_t kListingBufferBytes = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::uint64_t Joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

void PutUint(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetUint(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

bool HexOf(std::string_view bytes, std::string& hex) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Finish(hex) && hex.size() == kChecksumBytes;
}

bool ByIdentity(const VerifiedFile& a, const VerifiedFile& b) {
    if (a.state.volumeSerial != b.state.volumeSerial) return a.state.volumeSerial < b.state.volumeSerial;
    return a.state.fileId < b.state.fileId;
}

std::uint64_t SystemTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Joined(now.dwHighDateTime, now.dwLowDateTime);
}

// Neither time lies ahead of `now`: a clock set back, or a file stamped ahead, is hashed.
bool NotInFuture(const FileState& state, std::uint64_t now) {
    return state.lastWriteTime <= now && state.changeTime <= now;
}

bool Settled(const FileState& state, std::uint64_t runStart) {
    const std::uint64_t latest = std::max(state.lastWriteTime, state.changeTime);
    return latest <= runStart && runStart - latest >= kUnsettledFileTime;
}

fs::path StoreFolder() {
    const fs::path launcher = UserLauncherFolder();
    return launcher.empty() ? fs::path() : launcher / kStoreFolder;
}

// The identity stored at the start of a record; empty when the bytes are no record of ours.
std::wstring IdentityInRecord(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return {};
    const std::uint64_t units = GetUint(bytes, 12, 4);
    if (units > kMaxIdentityUnits || bytes.size() < kHeaderBytes + units * 2) return {};
    std::wstring identity(units, L'\0');
    for (std::size_t i = 0; i < units; ++i) identity[i] = static_cast<wchar_t>(GetUint(bytes, kHeaderBytes + 2 * i, 2));
    return identity;
}

// The least recently written records beyond the bound. Other records are never opened: another
// launcher may be reading or replacing its own.
void PruneStore(const fs::path& store, const fs::path& keep) {
    struct Record {
        fs::path path;
        std::uint64_t written;
    };
    std::vector<Record> records;
    WIN32_FIND_DATAW data{};
    const UniqueFind find(FindFirstFileExW((store / (std::wstring(L"*") + kRecordExtension)).c_str(), FindExInfoBasic,
                                           &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const fs::path path = store / data.cFileName;
        if (path == keep) continue;
        records.push_back({path, Joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)});
    } while (FindNextFileW(find.get(), &data));
    // The record just written counts as one of the bound.
    if (records.size() < kMaxVerifiedStateFolders) return;
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.written > b.written; });
    for (std::size_t i = kMaxVerifiedStateFolders - 1; i < records.size(); ++i) DeleteFileW(records[i].path.c_str());
}

// Whether the record's head names `folder`, read without the rest: the whole is read and checked
// only once the manifest is in, so it never takes memory beside the manifest's parsing.
bool HeadNamesFolder(const ClientFolderStamp& folder) {
    const fs::path file = VerifiedStateFile(folder);
    if (file.empty()) return false;
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return false;
    std::string head(kHeaderBytes + 2 * folder.identity.size(), '\0');
    DWORD read = 0;
    if (!ReadFile(handle.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr) || read != head.size()) {
        return false;
    }
    return GetUint(head, 8, 4) == kVerifiedStateFormat && IdentityInRecord(head) == folder.identity &&
           GetUint(head, 16, 4) == folder.volumeSerial && GetUint(head, 24, 8) == folder.folderId;
}

void TouchRecord(const fs::path& file) {
    if (file.empty()) return;
    const UniqueFile handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (handle) SetFileTime(handle.get(), nullptr, nullptr, &now);
}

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
                    listing.states[found->index] = state;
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

bool StampClientFolder(const fs::path& clientDirectory, ClientFolderStamp& stamp) {
    const UniqueFile handle(CreateFileW(clientDirectory.empty() ? L"." : clientDirectory.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information)) return false;
    stamp.identity = ClientFolderIdentity(clientDirectory);
    stamp.volumeSerial = information.dwVolumeSerialNumber;
    stamp.folderId = Joined(information.nFileIndexHigh, information.nFileIndexLow);
    return !stamp.identity.empty() && stamp.identity.size() <= kMaxIdentityUnits;
}

namespace {

// Where a record's bytes go as they are made, a block at a time, hashed on the way.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual bool Put(std::string_view bytes) = 0;
};

class StringSink final : public RecordSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    bool Put(std::string_view bytes) override {
        out_.append(bytes);
        return true;
    }

private:
    std::string& out_;
};

class FileWriteSink final : public RecordSink {
public:
    explicit FileWriteSink(HANDLE file) : file_(file) {}
    bool Put(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (!WriteFile(file_, bytes.data(), want, &written, nullptr) || written == 0) return false;
            bytes.remove_prefix(written);
        }
        return true;
    }

private:
    HANDLE file_;
};

// `files` in (volume, file id) order, one entry per file.
void SortedUnique(std::vector<VerifiedFile>& files) {
    std::sort(files.begin(), files.end(), ByIdentity);
    files.erase(std::unique(files.begin(), files.end(),
                            [](const VerifiedFile& a, const VerifiedFile& b) { return !ByIdentity(a, b) && !ByIdentity(b, a); }),
                files.end());
}

// The record of `count` files, `fileAt(k)` the k-th in (volume, file id) order, made a block at a
// time: a big client's record is never held whole.
bool EncodeRecord(RecordSink& sink, const ClientFolderStamp& folder, std::size_t count,
                  const std::function<VerifiedFile(std::size_t)>& fileAt) {
    Sha256 hash;
    std::string block(kMagic);
    PutUint(block, kVerifiedStateFormat, 4);
    PutUint(block, folder.identity.size(), 4);
    PutUint(block, folder.volumeSerial, 4);
    PutUint(block, 0, 4);
    PutUint(block, folder.folderId, 8);
    PutUint(block, count, 8);
    for (const wchar_t unit : folder.identity) PutUint(block, static_cast<std::uint16_t>(unit), 2);
    constexpr std::size_t kBlockBytes = 64 * 1024;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i == count || block.size() >= kBlockBytes) {
            hash.Update(block.data(), block.size());
            if (!sink.Put(block)) return false;
            block.clear();
        }
        if (i == count) break;
        const VerifiedFile file = fileAt(i);
        PutUint(block, file.state.size, 8);
        PutUint(block, file.state.lastWriteTime, 8);
        PutUint(block, file.state.changeTime, 8);
        PutUint(block, file.state.fileId, 8);
        PutUint(block, file.state.volumeSerial, 4);
        block.append(reinterpret_cast<const char*>(file.digest.data()), file.digest.size());
    }
    std::string checksum;
    return hash.Finish(checksum) && checksum.size() == kChecksumBytes && sink.Put(checksum);
}

}  // namespace

std::string FormatVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files) {
    SortedUnique(files);
    std::string out;
    StringSink sink(out);
    if (!EncodeRecord(sink, folder, files.size(), [&](std::size_t k) { return files[k]; })) return {};
    return out;
}

namespace {

// The record's bytes in order, `size` of them in all: Next fills exactly `count` bytes or fails.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual bool Next(char* out, std::size_t count) = 0;
};

class BytesSource final : public RecordSource {
public:
    explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
    bool Next(char* out, std::size_t count) override {
        if (count > rest_.size()) return false;
        std::memcpy(out, rest_.data(), count);
        rest_.remove_prefix(count);
        return true;
    }

private:
    std::string_view rest_;
};

class FileSource final : public RecordSource {
public:
    explicit FileSource(HANDLE file) : file_(file) {}
    bool Next(char* out, std::size_t count) override {
        while (count > 0) {
            DWORD read = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
            if (!ReadFile(file_, out, want, &read, nullptr) || read == 0) return false;
            out += read;
            count -= read;
        }
        return true;
    }

private:
    HANDLE file_;
};

// Reads a whole record through its checksum, holding no more than its decoded files and one block
// of their bytes; nothing is kept unless all of it is right.
// Each file goes to `take` in order as it is decoded; what `take` made of them counts only when the
// result is Read.
VerifiedStateRead DecodeRecord(RecordSource& source, std::uint64_t size, const ClientFolderStamp& folder,
                               const std::function<void(const VerifiedFile&)>& take) {
    std::string head(kHeaderBytes, '\0');
    if (size < 12 || !source.Next(head.data(), 12)) return VerifiedStateRead::Foreign;
    if (std::string_view(head).substr(0, kMagic.size()) != kMagic || GetUint(head, 8, 4) != kVerifiedStateFormat) {
        return VerifiedStateRead::Foreign;
    }
    if (size < kHeaderBytes + kChecksumBytes || !source.Next(head.data() + 12, kHeaderBytes - 12)) {
        return VerifiedStateRead::Unreadable;
    }
    const std::uint64_t units = GetUint(head, 12, 4);
    const std::uint64_t count = GetUint(head, 32, 8);
    if (units > kMaxIdentityUnits || count > kMaxVerifiedFiles ||
        size != kHeaderBytes + units * 2 + count * kFileBytes + kChecksumBytes) {
        return VerifiedStateRead::Unreadable;
    }
    head.resize(kHeaderBytes + static_cast<std::size_t>(units) * 2);
    if (!source.Next(head.data() + kHeaderBytes, head.size() - kHeaderBytes)) return VerifiedStateRead::Unreadable;
    Sha256 hash;
    hash.Update(head.data(), head.size());
    const ClientFolderStamp stored{IdentityInRecord(head), static_cast<std::uint32_t>(GetUint(head, 16, 4)),
                                   GetUint(head, 24, 8)};
    const bool ours = stored == folder;
    std::optional<VerifiedFile> previous;
    constexpr std::size_t kFilesPerBlock = 1024;
    std::string block;
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t files = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kFilesPerBlock));
        block.resize(files * kFileBytes);
        if (!source.Next(block.data(), block.size())) return VerifiedStateRead::Unreadable;
        hash.Update(block.data(), block.size());
        for (std::size_t at = 0; ours && at < block.size(); at += kFileBytes) {
            VerifiedFile file;
            file.state.size = GetUint(block, at, 8);
            file.state.lastWriteTime = GetUint(block, at + 8, 8);
            file.state.changeTime = GetUint(block, at + 16, 8);
            file.state.fileId = GetUint(block, at + 24, 8);
            file.state.volumeSerial = static_cast<std::uint32_t>(GetUint(block, at + 32, 4));
            std::memcpy(file.digest.data(), block.data() + at + 36, file.digest.size());
            // Written in strict order: anything else is not our record, whatever its checksum.
            if (previous && !ByIdentity(*previous, file)) return VerifiedStateRead::Unreadable;
            previous = file;
            take(file);
        }
        done += files;
    }
    std::string stated(kChecksumBytes, '\0');
    std::string checksum;
    if (!source.Next(stated.data(), stated.size()) || !hash.Finish(checksum) || checksum != stated) {
        return VerifiedStateRead::Unreadable;
    }
    return ours ? VerifiedStateRead::Read : VerifiedStateRead::OtherFolder;
}

}  // namespace

VerifiedStateRead ParseVerifiedState(std::string_view bytes, const ClientFolderStamp& folder,
                                     std::vector<VerifiedFile>& files) {
    BytesSource source(bytes);
    std::vector<VerifiedFile> read;
    const VerifiedStateRead result =
        DecodeRecord(source, bytes.size(), folder, [&](const VerifiedFile& file) { read.push_back(file); });
    if (result == VerifiedStateRead::Read) files = std::move(read);
    return result;
}

fs::path VerifiedStateFile(const ClientFolderStamp& folder) {
    const fs::path store = StoreFolder();
    if (store.empty()) return {};
    const std::string_view identity(reinterpret_cast<const char*>(folder.identity.data()),
                                    folder.identity.size() * sizeof(wchar_t));
    std::string hex;
    if (!HexOf(identity, hex)) return {};
    return store / (std::wstring(hex.begin(), hex.begin() + 32) + kRecordExtension);
}

namespace {

VerifiedStateRead StreamVerifiedState(const ClientFolderStamp& folder,
                                      const std::function<void(const VerifiedFile&)>& take) {
    const fs::path file = VerifiedStateFile(folder);
    if (file.empty()) return VerifiedStateRead::Missing;
    // Sharing all: a reader never keeps another run (another launcher, or the store's pruning) from
    // replacing or removing the file; it goes on reading the version it opened.
    const UniqueFile handle(
        CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return missing ? VerifiedStateRead::Missing : VerifiedStateRead::Unreadable;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart < 0) return VerifiedStateRead::Unreadable;
    FileSource source(handle.get());
    return DecodeRecord(source, static_cast<std::uint64_t>(size.QuadPart), folder, take);
}

}  // namespace

VerifiedStateRead ReadVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile>& files) {
    std::vector<VerifiedFile> read;
    const VerifiedStateRead result = StreamVerifiedState(folder, [&](const VerifiedFile& file) { read.push_back(file); });
    if (result == VerifiedStateRead::Read) files = std::move(read);
    return result;
}

namespace {

// Written beside, flushed, then renamed over the record: a reader sees the old one or the new one.
bool WriteRecordAtomically(const fs::path& file, const ClientFolderStamp& folder, std::size_t count,
                           const std::function<VerifiedFile(std::size_t)>& fileAt) {
    const fs::path temporary = file.native() + L".tmp";
    {
        const UniqueFile handle(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return false;
        FileWriteSink sink(handle.get());
        if (!EncodeRecord(sink, folder, count, fileAt) || !FlushFileBuffers(handle.get())) {
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// The record of `folder` replaced, then the store kept within its bound.
bool WriteRecordOf(const ClientFolderStamp& folder, std::size_t count,
                   const std::function<VerifiedFile(std::size_t)>& fileAt) {
    const fs::path file = VerifiedStateFile(folder);
    if (file.empty()) return false;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    if (!WriteRecordAtomically(file, folder, count, fileAt)) return false;
    PruneStore(file.parent_path(), file);
    return true;
}

}  // namespace

bool WriteVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files) {
    SortedUnique(files);
    return WriteRecordOf(folder, files.size(), [&](std::size_t k) { return files[k]; });
}

bool FileSystemKeepsFileStates(std::wstring_view fileSystemName) {
    const std::wstring name = FileSystemUpperCase(fileSystemName);
    return name == L"NTFS";
}

FileListing ListFileStates(const fs::path& clientDirectory, const std::vector<ManifestEntry>& entries,
                           const std::vector<bool>* only) {
    FileListing listing;
    listing.states.resize(entries.size());
    // The volume is asked about once: under Wine each such query costs a millisecond.
    const UniqueFile root(CreateFileW(clientDirectory.empty() ? L"." : clientDirectory.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (!root || !GetVolumeInformationByHandleW(root.get(), nullptr, 0, &serial, nullptr, nullptr, fileSystem,
                                                MAX_PATH + 1) ||
        !FileSystemKeepsFileStates(fileSystem)) {
        return listing;
    }
    std::wstring rootPath = FullPathName(clientDirectory.empty() ? L"." : clientDirectory.native());
    while (rootPath.size() > 3 && rootPath.back() == L'\\') rootPath.pop_back();
    std::vector<FolderToList> folders;
    std::unordered_map<std::wstring, std::size_t> folderIndex;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (only != nullptr && (i >= only->size() || !(*only)[i])) continue;
        const std::wstring full = FullPathName((clientDirectory / entries[i].path).native());
        const std::size_t slash = full.find_last_of(L'\\');
        if (full.empty() || slash == std::wstring::npos) continue;
        std::wstring parent = full.substr(0, slash == 2 ? 3 : slash);
        auto [at, added] = folderIndex.try_emplace(FileSystemUpperCase(parent), folders.size());
        if (added) folders.push_back({std::move(parent), {}});
        folders[at->second].names.push_back({FileSystemUpperCase(std::wstring_view(full).substr(slash + 1)), i});
    }
    // The client folder itself is looked into for leftovers even when it holds no listed file.
    if (folderIndex.try_emplace(FileSystemUpperCase(rootPath), folders.size()).second) folders.push_back({rootPath, {}});
    folderIndex.clear();
    listing.leftovers.emplace();
    std::unordered_map<std::wstring, bool> plain;
    for (FolderToList& folder : folders) {
        std::sort(folder.names.begin(), folder.names.end(),
                  [](const Wanted& a, const Wanted& b) { return a.name < b.name; });
        if (ReachedWithoutLinks(rootPath, folder.path, plain)) ListFolder(folder, serial, listing);
        folder = FolderToList{};
    }
    return listing;
}

bool DigestBytes(std::string_view hex, std::array<std::uint8_t, 32>& bytes) {
    if (hex.size() != 64) return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

struct VerifiedStates::State {
    fs::path directory;
    bool stamped = false;
    ClientFolderStamp folder;
    bool trust = false;
    VerifiedStateRead read = VerifiedStateRead::Missing;
    std::size_t recordedCount = 0;  // files in the record read
    std::uint64_t runStart = 0;
    std::uint64_t now = 0;
    const std::vector<ManifestEntry>* entries = nullptr;
    std::vector<std::optional<FileState>> listed;
    std::optional<std::vector<std::wstring>> leftovers;
    // Per entry: what the run found (kUnchanged, kHashed, kReplaced) and how the record saw it.
    std::unique_ptr<std::uint8_t[]> marks;

    std::uint8_t Outcome(std::size_t i) const;
    void SetOutcome(std::size_t i, std::uint8_t outcome);

    void MarkAsRecorded();
};

namespace {
constexpr std::uint8_t kUnchanged = 1;
constexpr std::uint8_t kHashed = 2;
constexpr std::uint8_t kReplaced = 3;
constexpr std::uint8_t kOutcomeBits = 3;
// The state listed at the start is one the record holds.
constexpr std::uint8_t kAsRecorded = 4;
// ... and the record's digest there is the manifest's.
constexpr std::uint8_t kRecordedDigest = 8;
}  // namespace

std::uint8_t VerifiedStates::State::Outcome(std::size_t i) const { return marks[i] & kOutcomeBits; }

// The record streamed past the listed states in (volume, file id) order, never held whole: each
// entry whose listed state it holds is marked, with whether its digest is the manifest's.
void VerifiedStates::State::MarkAsRecorded() {
    const auto key = [&](std::size_t i) { return std::pair(listed[i]->volumeSerial, listed[i]->fileId); };
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i]) order.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    // Entry index and whether the digest matched; taken only once the whole record has checked out.
    std::vector<std::pair<std::uint32_t, bool>> found;
    std::size_t next = 0;
    read = StreamVerifiedState(folder, [&](const VerifiedFile& file) {
        const std::pair wanted(file.state.volumeSerial, file.state.fileId);
        while (next < order.size() && key(order[next]) < wanted) ++next;
        // Hard links: several listed names of one file.
        for (std::size_t at = next; at < order.size() && key(order[at]) == wanted; ++at) {
            const std::uint32_t i = order[at];
            if (*listed[i] != file.state) continue;
            std::array<std::uint8_t, 32> digest{};
            found.emplace_back(i, DigestBytes((*entries)[i].sha256, digest) && digest == file.digest);
        }
        ++recordedCount;
    });
    if (read != VerifiedStateRead::Read) {
        trust = false;
        recordedCount = 0;
        return;
    }
    for (const auto& [i, sameDigest] : found) {
        marks[i] = kAsRecorded | (sameDigest ? kRecordedDigest : 0);
        const FileState& now = *listed[i];
        if (sameDigest && trust && now.size == (*entries)[i].size && NotInFuture(now, this->now)) SetOutcome(i, kUnchanged);
    }
}

void VerifiedStates::State::SetOutcome(std::size_t i, std::uint8_t outcome) {
    marks[i] = static_cast<std::uint8_t>((marks[i] & ~kOutcomeBits) | outcome);
}

VerifiedStates::VerifiedStates(const fs::path& clientDirectory, bool trustRecord, std::optional<std::uint64_t> now) noexcept {
    Unthrowing([&] {
        auto state = std::make_unique<State>();
        state->directory = clientDirectory;
        state->runStart = now.value_or(SystemTimeNow());
        state->now = state->runStart;
        state->stamped = StampClientFolder(clientDirectory, state->folder);
        state->trust = trustRecord && state->stamped && HeadNamesFolder(state->folder);
        state_ = std::move(state);
    });
}

VerifiedStates::~VerifiedStates() = default;

bool VerifiedStates::TrustsRecord() const noexcept { return state_ && state_->trust; }

VerifiedStateRead VerifiedStates::RecordRead() const noexcept {
    return state_ ? state_->read : VerifiedStateRead::Missing;
}

const std::optional<std::vector<std::wstring>>& VerifiedStates::Leftovers() const noexcept {
    static const std::optional<std::vector<std::wstring>> kNone;
    return state_ ? state_->leftovers : kNone;
}

std::size_t VerifiedStates::UnchangedCount() const noexcept {
    if (!state_ || !state_->marks || !state_->entries) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < state_->entries->size(); ++i) count += Unchanged(i);
    return count;
}

void VerifiedStates::DistrustRecord() noexcept {
    if (state_) state_->trust = false;
}

void VerifiedStates::List(const std::vector<ManifestEntry>& entries) noexcept {
    if (!state_ || !state_->stamped) return;
    State& s = *state_;
    const auto list = [&] {
        s.entries = &entries;
        s.marks = std::make_unique<std::uint8_t[]>(entries.size());
        FileListing listing = ListFileStates(s.directory, entries);
        s.listed = std::move(listing.states);
        s.leftovers = std::move(listing.leftovers);
        // Read for the full check too: a file it hashes that is still as recorded stays recorded.
        s.MarkAsRecorded();
        return true;
    };
    // Without the listing nothing is taken from the record and nothing is written.
    if (!Guarded(list, [](std::uint32_t) { return false; })) {
        s.stamped = false;
        s.trust = false;
    }
}

bool VerifiedStates::Unchanged(std::size_t index) const noexcept {
    return state_ && state_->marks && state_->trust && state_->Outcome(index) == kUnchanged;
}

void VerifiedStates::Verified(std::size_t index) noexcept {
    if (state_ && state_->marks) state_->SetOutcome(index, kHashed);
}

void VerifiedStates::Replaced(const ManifestEntry* entry) noexcept {
    if (!state_ || !state_->marks || state_->entries == nullptr || state_->entries->empty()) return;
    const ManifestEntry* first = state_->entries->data();
    if (entry < first || entry >= first + state_->entries->size()) return;
    state_->SetOutcome(static_cast<std::size_t>(entry - first), kReplaced);
}

void VerifiedStates::Save() noexcept {
    if (!state_ || !state_->stamped || !state_->marks) return;
    Unthrowing([&] {
        State& s = *state_;
        const std::vector<ManifestEntry>& entries = *s.entries;
        std::vector<bool> replaced(entries.size(), false);
        bool anyReplaced = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            replaced[i] = s.Outcome(i) == kReplaced;
            anyReplaced = anyReplaced || replaced[i];
        }
        // A replaced file has a new identity and times: listed again now that it is in place.
        if (anyReplaced) {
            const std::uint64_t now = SystemTimeNow();
            FileListing after = ListFileStates(s.directory, entries, &replaced);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!replaced[i]) continue;
                const std::optional<FileState>& state = after.states[i];
                s.listed[i] = state && NotInFuture(*state, now) ? state : std::nullopt;
            }
        }
        // The entries kept, by index: their states stay where they are listed.
        std::vector<std::uint32_t> kept;
        // Whether every file kept is kept as the record already holds it.
        bool asRecorded = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::optional<FileState>& state = s.listed[i];
            const std::uint8_t outcome = s.Outcome(i);
            // A file recorded in this very state was settled when it was recorded.
            const bool keep = outcome == kUnchanged || outcome == kReplaced ||
                              (outcome == kHashed && state &&
                               (Settled(*state, s.runStart) || (s.marks[i] & kAsRecorded) != 0));
            std::array<std::uint8_t, 32> digest{};
            if (!keep || !state || state->size != entries[i].size || !DigestBytes(entries[i].sha256, digest)) continue;
            kept.push_back(static_cast<std::uint32_t>(i));
            asRecorded = asRecorded && outcome != kReplaced && (s.marks[i] & kRecordedDigest) != 0;
        }
        const auto key = [&](std::uint32_t i) { return std::pair(s.listed[i]->volumeSerial, s.listed[i]->fileId); };
        std::sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        // Hard links: one file under two listed names.
        kept.erase(std::unique(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) == key(b); }),
                   kept.end());
        // An unchanged client leaves its record as it was, only marked as used now.
        if (asRecorded && kept.size() == s.recordedCount) {
            TouchRecord(VerifiedStateFile(s.folder));
            return;
        }
        WriteRecordOf(s.folder, kept.size(), [&](std::size_t k) {
            VerifiedFile file;
            file.state = *s.listed[kept[k]];
            DigestBytes(entries[kept[k]].sha256, file.digest);
            return file;
        });
    });
}

}  // namespace quorvel
