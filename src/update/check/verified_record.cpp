/*
 * Turns a sorted list of verified files into a checksummed byte record and back, and keeps one
 * such record per folder identity in a bounded store. Writing goes from a callback through
 * EncodeRecord into a sink, either a string or a temporary file that is then renamed into place,
 * after which the store is pruned. Reading goes from a source through DecodeRecord to a callback,
 * whose results the caller must drop unless the outcome is Read. Both directions share the byte
 * layout, the ByIdentity order and the file name derived from the folder's identity, so a change
 * to one side must be matched on the other.
 */
#include "update/check/verified_record.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "update/manifest/version_record.h"
#include "util/handles.h"
#include "util/sha256.h"
#include "util/support_log.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The length is given because the literal holds a NUL, at which a view built from the pointer
// alone would stop.
constexpr std::string_view kMagic{"QVSTATE\0", 8};
// 40 bytes: magic at 0, format at 8, identity length at 12, volume at 16, zeros at 20, folder id
// at 24, file count at 32. The readers below use these offsets as plain numbers.
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 4 + 4 + 8 + 8;
// 68 bytes per file: size, write time, change time and file id at 0, 8, 16 and 24, the volume at
// 32, and the digest at 36.
constexpr std::size_t kFileBytes = 8 + 8 + 8 + 8 + 4 + 32;
constexpr std::size_t kChecksumBytes = 64;
// A folder identity is a path: at most 32,767 UTF-16 units.
constexpr std::uint32_t kMaxIdentityUnits = 32767;
constexpr const wchar_t* kStoreFolder = L"VerifiedState";
// Shared by the record's name and the pruning pattern; if the two differed, old records would no
// longer be found.
constexpr const wchar_t* kRecordExtension = L".state";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
// give 4,294,967,298.
std::uint64_t Joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// Lowest byte first, whatever the machine's own order: 0x0102 in two bytes is stored as 02 01.
// Bits above `bytes` are dropped.
void PutUint(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reverses PutUint. There is no bounds check, so callers make sure `at + bytes` lies within `in`
// first.
std::uint64_t GetUint(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and set all
    // the higher bits of the value.
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

bool HexOf(std::string_view bytes, std::string& hex) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Finish(hex) && hex.size() == kChecksumBytes;
}

// The one order of a record: volume first, then file id. Size, times and digest take no part, so
// two entries that differ only there count as the same file.
bool ByIdentity(const VerifiedFile& a, const VerifiedFile& b) {
    if (a.state.volumeSerial != b.state.volumeSerial) return a.state.volumeSerial < b.state.volumeSerial;
    return a.state.fileId < b.state.fileId;
}

fs::path StoreFolder() {
    const fs::path launcher = UserLauncherFolder();
    return launcher.empty() ? fs::path() : launcher / kStoreFolder;
}

// The identity stored at the start of a record; empty when the bytes are no record of ours.
std::wstring IdentityInRecord(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return {};
    const std::uint64_t units = GetUint(bytes, 12, 4);
    // The length is bounded before it sizes the string, and the bytes must really be there, so a
    // damaged length can neither cause a huge allocation nor a read past the end.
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
        // In a do-while, `continue` still runs the loop's condition, so the search moves on to the
        // next name.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const fs::path path = store / data.cFileName;
        // The record just written is left out of the list, so it cannot be deleted even if its
        // time looks older than the others.
        if (path == keep) continue;
        records.push_back({path, Joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)});
    } while (FindNextFileW(find.get(), &data));
    // The record just written counts as one of the bound.
    if (records.size() < kMaxVerifiedStateFolders) return;
    // Newest first, so what lies past the bound is the oldest.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.written > b.written; });
    // With a bound of 64 and 64 other records, index 63 alone is deleted: 63 others and the kept
    // one remain. A failed delete is passed over, and the record stays a candidate for the next
    // write.
    for (std::size_t i = kMaxVerifiedStateFolders - 1; i < records.size(); ++i) DeleteFileW(records[i].path.c_str());
}

// Whether the record's head names `folder`, read without the rest: the whole is read and checked
// only once the manifest is in, so it never takes memory beside the manifest's parsing.
bool HeadNamesFolder(const ClientFolderStamp& folder) {
    const fs::path file = VerifiedStateFile(folder);
    if (file.empty()) return false;
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return false;
    // Sized for the identity expected, not the one stored. A longer stored identity does not fit
    // and comes back empty, a shorter one comes back shorter, and either fails the comparison
    // below.
    std::string head(kHeaderBytes + 2 * folder.identity.size(), '\0');
    DWORD read = 0;
    if (!ReadFile(handle.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr) || read != head.size()) {
        return false;
    }
    return GetUint(head, 8, 4) == kVerifiedStateFormat && IdentityInRecord(head) == folder.identity &&
           GetUint(head, 16, 4) == folder.volumeSerial && GetUint(head, 24, 8) == folder.folderId;
}

// Pruning sorts by last write time, so moving that time forward is what turns "written" into
// "used". A record that does not exist is not created.
void TouchRecord(const fs::path& file) {
    if (file.empty()) return;
    const UniqueFile handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (handle) SetFileTime(handle.get(), nullptr, nullptr, &now);
}

}  // namespace

bool StampClientFolder(const fs::path& clientDirectory, ClientFolderStamp& stamp) {
    // An empty path means the current directory. Windows opens a directory handle only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    const UniqueFile handle(CreateFileW(clientDirectory.empty() ? L"." : clientDirectory.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information)) return false;
    stamp.identity = ClientFolderIdentity(clientDirectory);
    stamp.volumeSerial = information.dwVolumeSerialNumber;
    stamp.folderId = Joined(information.nFileIndexHigh, information.nFileIndexLow);
    // The same limit as the decoder's: a record with a longer identity could be written but would
    // be refused on reading. The stamp may already be filled when this returns false.
    return !stamp.identity.empty() && stamp.identity.size() <= kMaxIdentityUnits;
}

namespace {

// Where a record's bytes go as they are made, a block at a time, hashed on the way.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // False means the bytes were not all taken, and EncodeRecord then stops.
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
    // The handle is borrowed: the caller keeps it open while the sink is in use and closes it
    // afterwards.
    explicit FileWriteSink(HANDLE file) : file_(file) {}
    bool Put(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            // A write may take fewer bytes than asked, so the loop goes on with the rest. Zero
            // bytes written counts as failure, or the loop might never end.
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
    // std::unique drops only neighbours, so sorting has to come first. Which of several entries
    // for one file survives is not fixed, as std::sort is not stable.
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
    // Four zero bytes, which put the 8-byte folder id at offset 24. The decoder hashes them but
    // does not interpret them.
    PutUint(block, 0, 4);
    PutUint(block, folder.folderId, 8);
    PutUint(block, count, 8);
    for (const wchar_t unit : folder.identity) PutUint(block, static_cast<std::uint16_t>(unit), 2);
    constexpr std::size_t kBlockBytes = 64 * 1024;
    // One round more than there are files: the last one flushes what is left, so a record of no
    // files still gets its header written and hashed.
    for (std::size_t i = 0; i <= count; ++i) {
        // Tested before a file is added, so a block may run slightly over. With a 10-unit identity
        // the header takes 60 bytes, and 963 files bring the block to 65,544, which is flushed
        // before the next file.
        if (i == count || block.size() >= kBlockBytes) {
            hash.Update(block.data(), block.size());
            if (!sink.Put(block)) return false;
            block.clear();
        }
        if (i == count) break;
        // Asked for once per index, in rising order. The order is not checked here; the decoder
        // rejects a record whose files do not strictly rise.
        const VerifiedFile file = fileAt(i);
        PutUint(block, file.state.size, 8);
        PutUint(block, file.state.lastWriteTime, 8);
        PutUint(block, file.state.changeTime, 8);
        PutUint(block, file.state.fileId, 8);
        PutUint(block, file.state.volumeSerial, 4);
        block.append(reinterpret_cast<const char*>(file.digest.bytes.data()), file.digest.bytes.size());
    }
    std::string checksum;
    // The checksum goes to the sink but not into the hash, as it covers everything before it.
    return hash.Finish(checksum) && checksum.size() == kChecksumBytes && sink.Put(checksum);
}

}  // namespace

// Empty when encoding fails; a record of no files is not empty, as it has a header and checksum.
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
            // Zero bytes read is the end of the file, so a file shorter than its stated size fails
            // here.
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
    // The first 12 bytes are judged alone, because what follows may be laid out differently in
    // another format. An empty file is therefore Foreign, not Unreadable.
    if (size < 12 || !source.Next(head.data(), 12)) return VerifiedStateRead::Foreign;
    if (std::string_view(head).substr(0, kMagic.size()) != kMagic || GetUint(head, 8, 4) != kVerifiedStateFormat) {
        return VerifiedStateRead::Foreign;
    }
    if (size < kHeaderBytes + kChecksumBytes || !source.Next(head.data() + 12, kHeaderBytes - 12)) {
        return VerifiedStateRead::Unreadable;
    }
    const std::uint64_t units = GetUint(head, 12, 4);
    const std::uint64_t count = GetUint(head, 32, 8);
    // The limits come first so that the sum cannot overflow. The size must match exactly: 10 units
    // and 3 files need 40 + 20 + 204 + 64 = 328 bytes, and one byte more or less is Unreadable.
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
    // A record of another folder is still read to its checksum, without calling `take`, so that
    // OtherFolder is reported for intact records and Unreadable for damaged ones.
    const bool ours = stored == folder;
    std::optional<VerifiedFile> previous;
    constexpr std::size_t kFilesPerBlock = 1024;
    std::string block;
    for (std::uint64_t done = 0; done < count;) {
        // 2,500 files are read as 1,024, 1,024 and 452, so a block stays at or below 69,632 bytes.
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
            std::memcpy(file.digest.bytes.data(), block.data() + at + 36, file.digest.bytes.size());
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
    // Collected apart and moved over at the end, so on any other result the caller's list keeps
    // what it had.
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
    // 32 of the 64 hex digits name the file. Volume and folder id are not in the name, so a
    // different folder at the same path finds this record, gets OtherFolder, and replaces it on
    // its next write.
    return store / (std::wstring(hex.begin(), hex.begin() + 32) + kRecordExtension);
}

namespace {

VerifiedStateRead StreamRecord(const ClientFolderStamp& folder, const std::function<void(const VerifiedFile&)>& take) {
    const fs::path file = VerifiedStateFile(folder);
    if (file.empty()) return VerifiedStateRead::Missing;
    // Sharing all: a reader never keeps another run (another launcher, or the store's pruning) from
    // replacing or removing the file; it goes on reading the version it opened.
    const UniqueFile handle(
        CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        const DWORD error = GetLastError();
        // A path not found is normal too: the store folder is first created by a write.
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
    const VerifiedStateRead result = StreamRecord(folder, [&](const VerifiedFile& file) { read.push_back(file); });
    if (result == VerifiedStateRead::Read) files = std::move(read);
    return result;
}

namespace {

// Written beside, flushed, then renamed over the record: a reader sees the old one or the new one.
bool WriteRecordAtomically(const fs::path& file, const ClientFolderStamp& folder, std::size_t count,
                           const std::function<VerifiedFile(std::size_t)>& fileAt) {
    // In the same folder, so the rename stays on one volume, and with an ending that the pruning
    // pattern does not match.
    const fs::path temporary = file.native() + L".tmp";
    {
        // Opened without sharing, so a second writer of this record fails here instead of mixing
        // its bytes in. The inner scope closes the handle before the rename, which the open handle
        // would block.
        const UniqueFile handle(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return false;
        FileWriteSink sink(handle.get());
        // Flushed before the rename, so that the record's name does not come to stand for data not
        // yet on disk.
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
    // An error is not lost: without the folder, creating the temporary file fails and the write
    // returns false.
    fs::create_directories(file.parent_path(), ignored);
    if (!WriteRecordAtomically(file, folder, count, fileAt)) return false;
    // Reached only after a successful write, so a failed one removes no other folder's record.
    // Pruning does not affect the result.
    PruneStore(file.parent_path(), file);
    return true;
}

}  // namespace

bool WriteVerifiedState(const ClientFolderStamp& folder, std::vector<VerifiedFile> files) {
    SortedUnique(files);
    return WriteRecordOf(folder, files.size(), [&](std::size_t k) { return files[k]; });
}

VerifiedStateRead StreamVerifiedState(const ClientFolderStamp& folder,
                                      const std::function<void(const VerifiedFile&)>& take) {
    return StreamRecord(folder, take);
}

bool RecordHeadNamesFolder(const ClientFolderStamp& folder) { return HeadNamesFolder(folder); }

// Nothing happens when the store's location is unknown, as the path is then empty.
void MarkRecordUsed(const ClientFolderStamp& folder) { TouchRecord(VerifiedStateFile(folder)); }

bool WriteVerifiedStateOf(const ClientFolderStamp& folder, std::size_t count,
                          const std::function<VerifiedFile(std::size_t)>& fileAt) {
    // Unlike WriteVerifiedState, nothing is sorted or made unique here. Files out of order or
    // repeated would still be written, but the record would then read as Unreadable.
    return WriteRecordOf(folder, count, fileAt);
}

}  // namespace quorvel
