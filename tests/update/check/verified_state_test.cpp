// The record of verified files: its bytes, the cases in which it is ignored as a whole, and two
// starts of the check with every kind of change to a file between them.
#include "update/check/verified_state.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/check/check_phase.h"
#include "update/manifest/version_record.h"
#include "util/handles.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

std::uint64_t SystemNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A start long enough after the fixture's writes that they count as settled.
std::uint64_t SettledStart() { return SystemNow() + 10 * kUnsettledFileTime; }

FILETIME AsFileTime(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

std::uint64_t LastWriteTime(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void SetLastWriteTime(const fs::path& file, std::uint64_t time) {
    const UniqueFile handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle);
    const FILETIME written = AsFileTime(time);
    ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &written));
}

VerifiedFile SomeFile(std::uint64_t id) {
    VerifiedFile file;
    file.state = FileState{100 + id, 1000 + id, 2000 + id, id, 7};
    file.digest.bytes.fill(static_cast<std::uint8_t>(id));
    return file;
}

// The record's own checksum over edited bytes, so that only the edit is wrong.
std::string Resealed(std::string bytes) {
    bytes.resize(bytes.size() - 64);
    return bytes + test::Sha256Hex(bytes);
}

struct RecordCase {
    const char* name;
    std::function<std::string(const std::string& bytes)> edit;
    std::function<void(ClientFolderStamp& reader)> reader;
    VerifiedStateRead read;
};

TEST(VerifiedStateRecord, IsReadBackOrIgnoredAsAWhole) {
    const ClientFolderStamp folder{L"C:\\JOGOS\\QUORVEL", 0x1234ABCD, 0x0001000000000042ull};
    const std::vector<VerifiedFile> files{SomeFile(9), SomeFile(3), SomeFile(5)};
    const std::string bytes = FormatVerifiedState(folder, files);
    const auto same = [](ClientFolderStamp&) {};
    const auto keep = [](const std::string& b) { return b; };
    const RecordCase cases[] = {
        {"as written", keep, same, VerifiedStateRead::Read},
        {"empty file", [](const std::string&) { return std::string(); }, same, VerifiedStateRead::Foreign},
        {"another program's file", [](const std::string&) { return std::string("[Settings]\r\nx=1\r\n"); }, same,
         VerifiedStateRead::Foreign},
        {"a newer format", [](std::string b) { b[8] = 2; return Resealed(b); }, same, VerifiedStateRead::Foreign},
        {"cut short", [](const std::string& b) { return b.substr(0, b.size() - 1); }, same, VerifiedStateRead::Unreadable},
        {"cut in the header", [](const std::string& b) { return b.substr(0, 20); }, same, VerifiedStateRead::Unreadable},
        {"one byte longer", [](const std::string& b) { return b + "x"; }, same, VerifiedStateRead::Unreadable},
        {"one digest byte changed", [](std::string b) { b[b.size() - 100] ^= 1; return b; }, same,
         VerifiedStateRead::Unreadable},
        {"more files claimed than held", [](std::string b) { b[32] = 4; return Resealed(b); }, same,
         VerifiedStateRead::Unreadable},
        {"files out of order",
         [](std::string b) {
             // The first two entries swapped, each 68 bytes after the 40-byte header and the identity.
             const std::size_t first = 40 + 16 * 2;
             std::string a = b.substr(first, 68);
             b.replace(first, 68, b.substr(first + 68, 68));
             b.replace(first + 68, 68, a);
             return Resealed(b);
         },
         same, VerifiedStateRead::Unreadable},
        {"another folder's", keep, [](ClientFolderStamp& r) { r.identity = L"C:\\JOGOS\\OUTRO"; },
         VerifiedStateRead::OtherFolder},
        {"this path on another volume", keep, [](ClientFolderStamp& r) { r.volumeSerial = 0x99; },
         VerifiedStateRead::OtherFolder},
        {"this path, another folder made there", keep, [](ClientFolderStamp& r) { r.folderId = 0x43; },
         VerifiedStateRead::OtherFolder},
    };
    for (const RecordCase& c : cases) {
        ClientFolderStamp reader = folder;
        c.reader(reader);
        std::vector<VerifiedFile> read{SomeFile(1)};
        EXPECT_EQ(ParseVerifiedState(c.edit(bytes), reader, read), c.read) << c.name;
        if (c.read == VerifiedStateRead::Read) {
            EXPECT_EQ(read, (std::vector<VerifiedFile>{SomeFile(3), SomeFile(5), SomeFile(9)})) << c.name;
        } else {
            EXPECT_EQ(read, std::vector<VerifiedFile>{SomeFile(1)}) << c.name << ": nothing taken in part";
        }
    }
}

TEST(VerifiedStateRecord, TrustsTimesOnlyWhereTheFileSystemKeepsThemFine) {
    for (const wchar_t* name : {L"NTFS", L"ntfs"}) EXPECT_TRUE(FileSystemKeepsFileStates(name)) << name;
    for (const wchar_t* name : {L"FAT32", L"FAT", L"exFAT", L"ReFS", L"UDF", L"CDFS", L""}) {
        EXPECT_FALSE(FileSystemKeepsFileStates(name)) << testing::PrintToString(std::wstring(name));
    }
}

// Two starts of the check over one client folder, with the record between them.
class TwoStarts : public testing::Test {
protected:
    void SetUp() override {
        Add(L"Main.exe", PatternBytes(3000));
        Add(L"Data\\A.bmd", PatternBytes(1000));
        Add(L"Data\\Sub\\B.bmd", "b");
    }

    void Add(const std::wstring& path, const std::string& content) {
        WriteFileBytes(client / path, content);
        entries.Add({path, content.size(), test::Sha256Of(content)});
    }

    struct Start {
        bool trusted = false;                  // a record of this folder was read whole
        std::vector<std::wstring> unread;      // current by the record alone
        std::vector<std::wstring> outdated;    // need a download
    };

    Start RunStart(const fs::path& folder, bool trustRecord, std::uint64_t now, bool distrust = false) {
        VerifiedStates verified(folder, trustRecord, now);
        Start start;
        if (distrust) verified.DistrustRecord();
        verified.List(entries);
        start.trusted = verified.TrustsRecord() || (distrust && verified.RecordRead() == VerifiedStateRead::Read);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (verified.Unchanged(i)) start.unread.emplace_back(entries[i].path);
        }
        std::vector<const ManifestEntry*> outdated;
        const StopSignal cancel;
        ThreadPool pool(CheckThreadCount(entries.size()));
        EXPECT_TRUE(FindOutdatedFiles(pool, folder, entries, cancel, {}, outdated, nullptr, &verified));
        for (const ManifestEntry* entry : outdated) start.outdated.emplace_back(entry->path);
        verified.Save();
        return start;
    }
    Start RunStart(bool trustRecord = true) { return RunStart(client, trustRecord, SettledStart()); }

    std::vector<std::wstring> AllPaths() const {
        std::vector<std::wstring> paths;
        for (const ManifestEntry& entry : entries) paths.emplace_back(entry.path);
        return paths;
    }
    std::vector<std::wstring> AllBut(const std::wstring& path) const {
        std::vector<std::wstring> paths = AllPaths();
        std::erase(paths, path);
        return paths;
    }

    test::TempDir root;
    // The records of this test alone, gone with its folder.
    test::ScopedLauncherProfile profile{root / L"perfil"};
    fs::path client = root / L"Cliente";
    ManifestEntries entries;
};

TEST_F(TwoStarts, AnUnchangedClientIsCurrentWithoutAReadAtTheSecondStart) {
    const Start first = RunStart();
    EXPECT_FALSE(first.trusted);
    EXPECT_TRUE(first.unread.empty());
    EXPECT_TRUE(first.outdated.empty());

    // Held open with no sharing, a file that was read would fail the check.
    std::vector<UniqueFile> held;
    for (const ManifestEntry& entry : entries) {
        held.emplace_back(CreateFileW((client / entry.path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.back());
    }
    const Start second = RunStart();
    EXPECT_TRUE(second.trusted);
    EXPECT_EQ(second.unread, AllPaths());
    EXPECT_TRUE(second.outdated.empty());
}

// The listing finds each file by the name the system gives it, whatever the spelling the manifest
// lists: case, separators, "." elements, the trailing dots and blanks the system drops.
TEST_F(TwoStarts, FilesListedUnderOtherSpellingsAreFoundInTheirFolders) {
    entries.Clear();
    const std::wstring spellings[] = {L"Data/Pasta/Um.bmd", L"data\\PASTA\\dois.BMD", L"Data/./Pasta/Tres.bmd. ",
                                      L"Data\\Pasta\\Quatro.bmd .", L"./Cinco.txt."};
    int n = 0;
    for (const std::wstring& path : spellings) Add(path, PatternBytes(100 + 10 * n++));
    RunStart();
    const Start second = RunStart();
    EXPECT_TRUE(second.trusted);
    EXPECT_EQ(second.unread, AllPaths());
    EXPECT_TRUE(second.outdated.empty());
}

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path& file)> change;
    bool outdated;  // the change left content the manifest does not list
};

TEST_F(TwoStarts, EveryChangeBetweenTwoStartsIsHashed) {
    const ChangeCase cases[] = {
        {"content and write time", [](const fs::path& f) { WriteFileBytes(f, std::string(1000, 'x')); }, true},
        {"size", [](const fs::path& f) { WriteFileBytes(f, PatternBytes(1001)); }, true},
        {"write time only",
         [](const fs::path& f) { SetLastWriteTime(f, LastWriteTime(f) + 10'000'000); }, false},
        {"content with its write time put back (the change time moves)",
         [](const fs::path& f) {
             const std::uint64_t written = LastWriteTime(f);
             WriteFileBytes(f, std::string(1000, 'x'));
             SetLastWriteTime(f, written);
         },
         true},
        {"attributes only (the change time moves)",
         [](const fs::path& f) {
             ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
             ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL));
         },
         false},
        {"replaced by a copy with the same times (a new identity)",
         [](const fs::path& f) {
             const std::uint64_t written = LastWriteTime(f);
             const fs::path copy = f.native() + L".copia";
             ASSERT_TRUE(CopyFileW(f.c_str(), copy.c_str(), FALSE));
             ASSERT_TRUE(MoveFileExW(copy.c_str(), f.c_str(), MOVEFILE_REPLACE_EXISTING));
             SetLastWriteTime(f, written);
         },
         false},
    };
    const std::wstring changed = L"Data\\A.bmd";
    for (const ChangeCase& c : cases) {
        WriteFileBytes(client / changed, PatternBytes(1000));
        RunStart();
        ASSERT_EQ(RunStart().unread, AllPaths()) << c.name << ": the record holds every file";
        c.change(client / changed);
        const Start second = RunStart();
        EXPECT_EQ(second.unread, AllBut(changed)) << c.name;
        EXPECT_EQ(second.outdated, c.outdated ? std::vector<std::wstring>{changed} : std::vector<std::wstring>{})
            << c.name;
        if (!c.outdated) {
            EXPECT_EQ(RunStart().unread, AllPaths()) << c.name << ": the hashed file is recorded anew";
        }
    }
}

// A record that names the file as it now lists, with one part of the state not its own: only the
// state as a whole lets the check skip the read, so the changed content is found.
TEST_F(TwoStarts, EveryPartOfTheStateMustMatch) {
    const std::wstring changed = L"Data\\A.bmd";
    RunStart();
    WriteFileBytes(client / changed, std::string(1000, 'x'));
    const ListedStates now = ListFileStates(client, entries).states;
    ClientFolderStamp stamp;
    ASSERT_TRUE(StampClientFolder(client, stamp));
    struct Part {
        const char* name;
        std::function<void(VerifiedFile&)> edit;
    };
    const Part parts[] = {
        {"all of it (the record trusted)", [](VerifiedFile&) {}},
        {"size", [](VerifiedFile& f) { f.state.size += 1; }},
        {"write time", [](VerifiedFile& f) { f.state.lastWriteTime -= 1; }},
        {"change time", [](VerifiedFile& f) { f.state.changeTime -= 1; }},
        {"file id", [](VerifiedFile& f) { f.state.fileId += 1; }},
        {"volume", [](VerifiedFile& f) { f.state.volumeSerial += 1; }},
        {"digest", [](VerifiedFile& f) { f.digest.bytes[0] ^= 1; }},
    };
    for (const Part& part : parts) {
        std::vector<VerifiedFile> files;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_TRUE(now[i]) << testing::PrintToString(entries[i].path);
            VerifiedFile file{*now[i], entries[i].sha256};
            if (entries[i].path == changed) part.edit(file);
            files.push_back(file);
        }
        ASSERT_TRUE(WriteVerifiedState(stamp, files));
        VerifiedStates verified(client, true, SettledStart());
        verified.List(entries);
        EXPECT_EQ(verified.Unchanged(1), part.name == parts[0].name) << part.name;
    }
}

TEST_F(TwoStarts, AFileStampedAheadOfTheClockIsHashed) {
    RunStart();
    // The clock now stands before the files' times, as after it was set back.
    const Start behind = RunStart(client, true, LastWriteTime(client / L"Main.exe") - 1);
    EXPECT_TRUE(behind.unread.empty());
    EXPECT_TRUE(behind.outdated.empty());
}

TEST_F(TwoStarts, AFileWrittenJustBeforeTheStartIsHashedAgainNextTime) {
    // The run began as the files were written: they could still change unseen within the clock's tick.
    RunStart(client, true, SystemNow());
    EXPECT_TRUE(RunStart().unread.empty());
    EXPECT_EQ(RunStart().unread, AllPaths());
}

TEST_F(TwoStarts, TheFullCheckHashesEveryFileAndRefreshesTheRecord) {
    RunStart();
    const std::wstring changed = L"Data\\A.bmd";
    // Not the record's state: the full check stands for whatever it might have missed.
    const Start verify = RunStart(false);
    EXPECT_FALSE(verify.trusted);
    EXPECT_TRUE(verify.unread.empty());
    const Start asked = RunStart(client, true, SettledStart(), /*distrust=*/true);
    EXPECT_TRUE(asked.trusted);
    EXPECT_TRUE(asked.unread.empty()) << "the manifest asked for the full check";
    EXPECT_EQ(RunStart().unread, AllPaths());
}

struct IgnoredCase {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
};

TEST_F(TwoStarts, AnUnusableRecordIsIgnoredAndRebuilt) {
    const IgnoredCase cases[] = {
        {"unreadable", [](const fs::path& r) { WriteFileBytes(r, ReadFileBytes(r).substr(0, 100)); }},
        {"damaged", [](const fs::path& r) {
             std::string bytes = ReadFileBytes(r);
             bytes[bytes.size() / 2] ^= 0x40;
             WriteFileBytes(r, bytes);
         }},
        {"foreign", [](const fs::path& r) { WriteFileBytes(r, "not a record at all"); }},
        {"a directory", [](const fs::path& r) {
             fs::remove(r);
             fs::create_directory(r);
         }},
    };
    ClientFolderStamp stamp;
    ASSERT_TRUE(StampClientFolder(client, stamp));
    const fs::path record = VerifiedStateFile(stamp);
    for (const IgnoredCase& c : cases) {
        RunStart();
        ASSERT_EQ(RunStart().unread, AllPaths()) << c.name;
        c.spoil(record);
        const Start spoilt = RunStart();
        EXPECT_FALSE(spoilt.trusted) << c.name;
        EXPECT_TRUE(spoilt.unread.empty()) << c.name;
        EXPECT_TRUE(spoilt.outdated.empty()) << c.name;
        if (fs::is_directory(record)) fs::remove(record);
        RunStart();
        EXPECT_EQ(RunStart().unread, AllPaths()) << c.name << ": rebuilt";
    }
}

TEST_F(TwoStarts, AFolderCopiedElsewhereStartsWithoutARecord) {
    RunStart();
    const fs::path copy = root / L"Copia";
    fs::copy(client, copy, fs::copy_options::recursive);
    const Start copied = RunStart(copy, true, SettledStart());
    EXPECT_FALSE(copied.trusted);
    EXPECT_TRUE(copied.unread.empty());

    // The first folder's record put where the copy's belongs is another folder's.
    ClientFolderStamp original;
    ClientFolderStamp copyStamp;
    ASSERT_TRUE(StampClientFolder(client, original));
    ASSERT_TRUE(StampClientFolder(copy, copyStamp));
    ASSERT_TRUE(CopyFileW(VerifiedStateFile(original).c_str(), VerifiedStateFile(copyStamp).c_str(), FALSE));
    std::vector<VerifiedFile> ignored;
    EXPECT_EQ(ReadVerifiedState(copyStamp, ignored), VerifiedStateRead::OtherFolder);
    EXPECT_TRUE(RunStart(copy, true, SettledStart()).unread.empty());
    EXPECT_EQ(RunStart(copy, true, SettledStart()).unread, AllPaths()) << "the copy's own record";
    EXPECT_EQ(RunStart().unread, AllPaths()) << "the first folder keeps its own";
}

TEST_F(TwoStarts, TheStoreKeepsTheRecordsOfTheMostRecentlyUsedFolders) {
    RunStart();
    ClientFolderStamp own;
    ASSERT_TRUE(StampClientFolder(client, own));
    const fs::path ownRecord = VerifiedStateFile(own);
    // The store full: other folders' records, each older than the next.
    std::vector<fs::path> others;
    const std::uint64_t now = SystemNow();
    for (std::size_t i = 0; i + 1 < kMaxVerifiedStateFolders; ++i) {
        ClientFolderStamp stamp{L"C:\\JOGO " + std::to_wstring(i), 7, i};
        ASSERT_TRUE(WriteVerifiedState(stamp, {SomeFile(1)}));
        others.push_back(VerifiedStateFile(stamp));
        SetLastWriteTime(others.back(), now - (kMaxVerifiedStateFolders - i) * 10'000'000);
    }
    SetLastWriteTime(ownRecord, now - 100 * 10'000'000);
    // Using this folder's record marks it as used, unchanged as it is.
    EXPECT_EQ(RunStart().unread, AllPaths());
    EXPECT_TRUE(fs::exists(ownRecord));
    ClientFolderStamp newest{L"C:\\JOGO NOVO", 7, 99};
    ASSERT_TRUE(WriteVerifiedState(newest, {SomeFile(1)}));
    EXPECT_FALSE(fs::exists(others[0])) << "the least recently written goes";
    EXPECT_TRUE(fs::exists(others[1]));
    EXPECT_TRUE(fs::exists(ownRecord));
    std::size_t kept = 0;
    for (const auto& item : fs::directory_iterator(ownRecord.parent_path())) kept += item.path().extension() == L".state";
    EXPECT_EQ(kept, kMaxVerifiedStateFolders);
}

}  // namespace
}  // namespace quorvel
