#include "atomic_file.h"

#include "platform.h"

#include <fstream>
#include <random>
#include <system_error>

namespace quorvel::tool {

namespace fs = std::filesystem;

bool ReplaceFileAtomically(const fs::path& target, const std::string& bytes, std::string& error) {
    std::random_device random;
    // Same folder as the target, so the rename never crosses file systems.
    fs::path temporary = target;
    temporary += ".";
    temporary += std::to_string(random());
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            error = "cannot write " + PathToUtf8(temporary);
            return false;
        }
    }
    std::error_code renameError;
    fs::rename(temporary, target, renameError);
    if (renameError) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = "cannot replace " + PathToUtf8(target) + ": " + renameError.message();
        return false;
    }
    return true;
}

bool SameExistingFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

}  // namespace quorvel::tool
