// The manifest rules on Windows: the text rules of manifest.cpp with the system's own full-path
// normalisation.
#include "update/manifest.h"

#include "util/paths.h"

namespace quorvel {

bool IsInsideDirectory(const std::filesystem::path& directory, std::wstring_view relativePath) {
    return IsInsideDirectory(directory.native(), relativePath, &FullPathName);
}

bool ParseManifest(std::string_view manifest, const std::filesystem::path& clientDirectory,
                   std::vector<ManifestEntry>& entries, std::wstring& error) {
    return ParseManifest(manifest, clientDirectory.native(), &FullPathName, entries, error);
}

}  // namespace quorvel
