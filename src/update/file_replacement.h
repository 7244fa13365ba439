// Putting a verified download in place of the file it replaces. Windows refuses to overwrite the
// image of a running program, but lets it be renamed: when the target is the launcher's own exe,
// the running image moves aside to "<exe>.quorvel.old", the download takes the exe's name, and the
// next start removes the old image. On any failure the old exe returns to its name, so the folder
// always holds a launcher that starts.
#pragma once

#include <windows.h>

#include <filesystem>

namespace quorvel {

// Appended to the exe's full path for the image moved aside.
inline constexpr const wchar_t* kOldLauncherSuffix = L".quorvel.old";

struct ReplacementResult {
    bool ok = false;
    // The target was the running exe: the new version takes over at the next start.
    bool replacedRunningExe = false;
    // The Windows error of the step that failed (when not ok).
    DWORD errorCode = ERROR_SUCCESS;
};

// Whether two paths name the same place once made full (GetFullPathNameW), letter case ignored.
// An empty path matches nothing.
bool IsSameFullPath(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves `download` onto `target` with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. When
// `target` is `runningExe`, the exe is first renamed to "<exe>.quorvel.old" (replacing an older
// one). On failure `target` keeps its old content and `download` stays where it was.
ReplacementResult ReplaceWithDownload(const std::filesystem::path& download, const std::filesystem::path& target,
                                      const std::filesystem::path& runningExe);

// Whether `target` could be replaced now: true when it is missing or is `runningExe` (moved aside
// instead); false with the system's code when another program holds it without letting it be
// replaced, or it is no file. Asked before a file's download, so that the bytes of a file that
// cannot be put in place are never fetched.
bool CanReplace(const std::filesystem::path& target, const std::filesystem::path& runningExe, DWORD& errorCode);

// Deletes "<exe>.quorvel.old" beside `runningExe` if there is one; a missing file or one that cannot
// be deleted yet (its process still runs) is left without a word.
void RemoveOldLauncherImage(const std::filesystem::path& runningExe);

}  // namespace quorvel
