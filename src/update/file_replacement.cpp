#include "update/file_replacement.h"

#include <string>
#include <string_view>

#include "update/manifest/manifest.h"
#include "update/patch/chunk_index.h"
#include "util/handles.h"
#include "util/paths.h"

namespace quorvel {

namespace fs = std::filesystem;

// The names this file and the patches write beside client files are ones no manifest may list.
static_assert(std::wstring_view(kReservedFileSuffixes[1]) == kOldLauncherSuffix,
              "the image a self-update moves aside is a reserved name");

namespace {

constexpr bool SameAscii(std::wstring_view wide, std::string_view narrow) {
    if (wide.size() != narrow.size()) return false;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != static_cast<wchar_t>(narrow[i])) return false;
    }
    return true;
}

}  // namespace

static_assert(SameAscii(kReservedFileSuffixes[2], kChunkIndexSuffix), "a file's chunk index is a reserved name");

namespace {

constexpr DWORD kReplaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool Move(const fs::path& from, const fs::path& to, DWORD& errorCode) {
    if (MoveFileExW(from.c_str(), to.c_str(), kReplaceFlags)) return true;
    errorCode = GetLastError();
    return false;
}

ReplacementResult ReplaceRunningExe(const fs::path& download, const fs::path& exe) {
    ReplacementResult result;
    const fs::path old = exe.native() + kOldLauncherSuffix;
    DWORD ignored = ERROR_SUCCESS;
    if (!Move(exe, old, ignored)) {
        // Nothing moved. The name may hold no running image at all (no file, or a version an
        // earlier run of this process already put there), and then a plain replace works.
        result.ok = Move(download, exe, result.errorCode);
        result.replacedRunningExe = result.ok;
        return result;
    }
    if (!Move(download, exe, result.errorCode)) {
        // The exe's name is free again: the old image goes back so the launcher still starts.
        Move(old, exe, ignored);
        return result;
    }
    result.ok = true;
    result.replacedRunningExe = true;
    return result;
}

}  // namespace

bool IsSameFullPath(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    const std::wstring fullA = FullPathName(a.native());
    const std::wstring fullB = FullPathName(b.native());
    if (fullA.empty() || fullB.empty()) return false;
    return CompareStringOrdinal(fullA.c_str(), static_cast<int>(fullA.size()), fullB.c_str(),
                                static_cast<int>(fullB.size()), TRUE) == CSTR_EQUAL;
}

ReplacementResult ReplaceWithDownload(const fs::path& download, const fs::path& target, const fs::path& runningExe) {
    if (IsSameFullPath(target, runningExe)) return ReplaceRunningExe(download, target);
    ReplacementResult result;
    result.ok = Move(download, target, result.errorCode);
    return result;
}

bool CanReplace(const fs::path& target, const fs::path& runningExe, DWORD& errorCode) {
    if (IsSameFullPath(target, runningExe)) return true;
    // The replacing rename needs the right to delete the old file, which a holder without
    // FILE_SHARE_DELETE denies; a folder cannot be opened this way at all.
    const UniqueFile probe(CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) return true;
    errorCode = GetLastError();
    return errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_PATH_NOT_FOUND;
}

void RemoveOldLauncherImage(const fs::path& runningExe) {
    if (runningExe.empty()) return;
    const fs::path old = runningExe.native() + kOldLauncherSuffix;
    DeleteFileW(old.c_str());
}

}  // namespace quorvel
