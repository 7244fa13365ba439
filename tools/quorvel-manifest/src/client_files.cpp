#include "client_files.h"

#include "platform.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel::tool {

namespace {

namespace fs = std::filesystem;

bool IsExcluded(const std::string& relativePath, const std::vector<ExcludePattern>& excludes) {
    return std::any_of(excludes.begin(), excludes.end(),
                       [&](const ExcludePattern& pattern) { return pattern.Matches(relativePath); });
}

std::string Describe(const std::string& relativePath, const std::string& what) { return relativePath + ": " + what; }

void Walk(const fs::path& folder, const std::string& prefix, const std::vector<ExcludePattern>& excludes,
          WalkResult& result) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        result.problems.push_back(Describe(prefix.empty() ? "." : prefix, "cannot read the folder: " + error.message()));
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        const fs::path& full = it->path();
        const std::string relative = prefix + PathToUtf8(full.filename());
        if (IsExcluded(relative, excludes)) continue;

        std::error_code statusError;
        const fs::file_status own = it->symlink_status(statusError);
        const fs::file_status target = it->status(statusError);
        if (fs::is_symlink(own) && fs::is_directory(target)) {
            result.problems.push_back(Describe(relative, "a link to a folder; list the folder itself instead"));
        } else if (fs::is_directory(target)) {
            Walk(full, relative + "/", excludes, result);
        } else if (fs::is_regular_file(target)) {
            result.files.push_back({relative, full});
        } else if (fs::is_symlink(own)) {
            result.problems.push_back(Describe(relative, "a link to nothing"));
        } else {
            result.problems.push_back(Describe(relative, "not a regular file"));
        }
    }
    if (error) {
        result.problems.push_back(Describe(prefix.empty() ? "." : prefix, "cannot read the folder: " + error.message()));
    }
}

}  // namespace

WalkResult ListClientFiles(const fs::path& root, const std::vector<ExcludePattern>& excludes) {
    WalkResult result;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        result.problems.push_back(PathToUtf8(root) + ": not a folder");
        return result;
    }
    Walk(root, "", excludes, result);
    std::sort(result.files.begin(), result.files.end(),
              [](const ClientFile& a, const ClientFile& b) { return a.relativePath < b.relativePath; });
    return result;
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return false;
    bytes = std::move(content).str();
    return true;
}

}  // namespace quorvel::tool
