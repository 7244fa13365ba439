// Files the tool writes that someone else reads: a served manifest, its signature, the version
// record of a key. Each is written in full under a temporary name in the same folder and renamed
// over the target, so a reader sees the old bytes or the new ones, never a part.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::tool {

// False (target untouched, the temporary file removed) when the bytes cannot be written or the
// rename fails; `error` says which.
bool ReplaceFileAtomically(const std::filesystem::path& target, const std::string& bytes, std::string& error);

// True when the two paths name one existing file.
bool SameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quorvel::tool
