// Downloads left behind by runs that were killed or ended early: "<file>.quorvel.tmp" beside a file
// that is current by now, or beside one the manifest no longer lists. After a successful run no
// listed file is still to be fetched, so no partial download is waiting for a later run to resume
// it, and every such name in the folders of the listed files is stale.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/manifest/manifest.h"

namespace quorvel {

// Removes the plain files whose name ends in kTemporaryFileSuffix (in any letter case) from the
// client folder and the folders of `entries`, and returns how many went: those in `seen` when the
// check's listing of those folders found them (check/verified_state.h), or else those a search of
// each folder finds. Folders, links and files in use are left alone; nothing here fails the run.
std::size_t RemoveStaleDownloads(const std::filesystem::path& clientDirectory,
                                 const ManifestEntries& entries,
                                 const std::optional<std::vector<std::wstring>>& seen = std::nullopt) noexcept;

}  // namespace quorvel
