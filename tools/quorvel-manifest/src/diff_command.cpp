// diff: the cost of a release before players pay it.
#include "commands.h"

#include "client_files.h"
#include "launcher_rules.h"
#include "manifest_source.h"
#include "util/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <ostream>

namespace quorvel::tool {

namespace {

// How a row says that an index was named but could not be used.
const std::string kNewIndexProblem = "its index: ";
const std::string kOldIndexProblem = "the old version's index: ";

enum class Change { Added, Changed, Unchanged, Removed };

// One file of the comparison. The download is what a player holding the old manifest fetches for
// it whole; a changed file with a usable chunk index also has the bytes of its patch, or the reason
// why the index is of no use to that player.
struct DiffRow {
    Change change;
    std::string path;
    std::uint64_t size = 0;      // in the new manifest (the old one for a removed file)
    std::uint64_t download = 0;  // bytes a player downloads for this file whole
    std::optional<std::uint64_t> patch;  // bytes with the chunk index, the index included
    std::string noPatch;                 // why a named index gives no patch figure
};

// One side of the comparison: where its manifest came from, what it says, and where its files and
// chunk indexes lie.
struct Side {
    const char* name = "";         // "OLD" or "NEW", as the command line calls it
    const char* filesOption = "";  // the option that names its files' folder
    std::string source;
    std::string where;  // the manifest as read: its address or file
    // Where its files and indexes are read: the site, the manifest's own folder (source itself), a
    // folder given with filesOption, or the one folder beside the manifest that holds its indexes.
    std::string files;
    std::string foundFolder;                 // set when `files` was found beside the manifest
    std::vector<std::string> otherHolders;   // several folders beside it hold the indexes: none taken
    bool indexesAbsent = false;              // it names indexes and none lies where they were looked for
    std::uint64_t manifestBytes = 0;
    std::optional<std::uint64_t> signatureBytes;
    ManifestEntries entries;
    std::map<std::string, ChunkIndexReference> references;
};

const char* ChangeName(Change change) {
    switch (change) {
        case Change::Added: return "ADDED";
        case Change::Changed: return "CHANGED";
        case Change::Unchanged: return "UNCHANGED";
        case Change::Removed: return "REMOVED";
    }
    return "";
}

void PrintRow(const DiffRow& row, std::ostream& out) {
    out << ChangeName(row.change) << " " << row.path << ": " << row.size << " bytes";
    if (row.change == Change::Removed) {
        out << ", stays on players' machines (the launcher deletes nothing)\n";
    } else if (row.patch) {
        out << ", " << row.download << " to download whole, " << *row.patch << " with its chunk index\n";
    } else if (!row.noPatch.empty()) {
        out << ", " << row.download << " to download (chunk index not used: " << row.noPatch << ")\n";
    } else {
        out << ", " << row.download << " to download\n";
    }
}

// True when `folder` holds one of the indexes `side` names at its named size and digest.
bool HoldsNamedIndex(const std::filesystem::path& folder, const Side& side) {
    for (const auto& [path, reference] : side.references) {
        const std::filesystem::path file = LocalPath(folder, Utf8ToWide(path + std::string(kChunkIndexSuffix)));
        std::error_code error;
        if (std::filesystem::file_size(file, error) != reference.indexSize || error) continue;
        std::string bytes;
        ChunkIndex index;
        if (ReadWholeFile(file, bytes) && ReadReferencedIndex(reference, bytes, index).empty()) return true;
    }
    return false;
}

// Where the side's files and indexes lie. generate writes the indexes beside the files it lists,
// which need not be where the manifest went ("generate master/ -o manifest.txt"): when none lies
// beside a manifest on disk, the one folder beside it that holds them is taken.
bool LocateFiles(Side& side, const std::string& given, std::ostream& err) {
    side.files = side.source;
    if (!given.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(PathFromUtf8(given), error)) {
            err << kProgram << ": " << side.filesOption << " " << given << ": not a folder\n";
            return false;
        }
        side.files = given;
        return true;
    }
    if (IsSiteUrl(side.source) || side.references.empty()) return true;
    const std::filesystem::path manifestFolder = PathFromUtf8(side.where).parent_path();
    const std::filesystem::path folder = manifestFolder.empty() ? std::filesystem::path(".") : manifestFolder;
    if (HoldsNamedIndex(folder, side)) return true;
    std::vector<std::string> holders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (entry.is_directory(typeError) && HoldsNamedIndex(entry.path(), side)) {
            holders.push_back(PathToUtf8(manifestFolder.empty() ? entry.path().filename() : entry.path()));
        }
    }
    std::sort(holders.begin(), holders.end());
    if (holders.size() == 1) {
        side.files = side.foundFolder = holders.front();
    } else {
        side.indexesAbsent = true;
        if (holders.size() > 1) side.otherHolders = std::move(holders);
    }
    return true;
}

bool ReadSide(const std::string& source, const std::string& filesFolder, const DiffOptions& options, Side& side,
              std::ostream& err) {
    side.source = source;
    ManifestEntries& entries = side.entries;
    std::string bytes;
    std::string& where = side.where;
    std::string error;
    if (!ReadManifestSource(source, options.manifestName, options.transfer, bytes, where, error)) {
        err << kProgram << ": " << error << "\n";
        return false;
    }
    if (const std::string problem = ByteOrderMarkProblem(bytes); !problem.empty()) {
        err << kProgram << ": " << where << ": " << problem << "\n";
        return false;
    }
    std::wstring parseError;
    if (!ParseAsLauncher(bytes, {}, entries, parseError)) {
        err << kProgram << ": " << where << ": the launcher refuses it: " << WideToUtf8(parseError) << "\n";
        return false;
    }
    std::vector<std::string> paths;
    for (const ManifestEntry& entry : entries) paths.push_back(WideToUtf8(entry.path));
    std::vector<std::string> problems;
    for (ChunkIndexReference& reference : ReadIndexReferences(bytes, paths, problems)) {
        std::string path = reference.path;
        side.references.emplace(std::move(path), std::move(reference));
    }
    for (const std::string& problem : problems) err << kProgram << ": " << where << ": " << problem << "\n";
    side.manifestBytes = bytes.size();
    side.signatureBytes = SignatureSizeBeside(source, options.manifestName, options.transfer);
    if (!LocateFiles(side, filesFolder, err)) return false;
    if (!side.foundFolder.empty()) {
        err << kProgram << ": " << side.name << "'s files and chunk indexes: " << side.foundFolder
            << " (the folder beside " << where << " that holds the indexes it names)\n";
    }
    return true;
}

// Said when a side's indexes were not found and the forecast counts files whole that players'
// launchers would patch (NEW), or would patch from chunks diff could not see (OLD).
void WarnWithoutIndexes(const Side& side, std::size_t filesCountedWhole, std::ostream& err) {
    if (!side.indexesAbsent || filesCountedWhole == 0) return;
    err << kProgram << ": warning: the chunk indexes " << side.name << " names are not beside " << side.where;
    if (side.otherHolders.empty()) {
        err << " nor in a folder beside it";
    } else {
        err << ", and several folders beside it hold them (";
        for (std::size_t i = 0; i < side.otherHolders.size(); ++i) err << (i == 0 ? "" : ", ") << side.otherHolders[i];
        err << ")";
    }
    err << ": " << filesCountedWhole << (filesCountedWhole == 1 ? " changed file counts" : " changed files count")
        << " whole in this forecast; name the folder generate read with " << side.filesOption << " DIR\n";
}

// The index `side` names for `entry`, read beside its manifest and checked against the reference
// and the entry's own size and digest. Empty with `index` filled, or the reason it is not usable.
std::string NamedIndex(const Side& side, const ManifestEntry& entry, const TransferOptions& transfer,
                       ChunkIndex& index) {
    const std::string path = WideToUtf8(entry.path);
    const auto found = side.references.find(path);
    if (found == side.references.end()) return "no index named";
    std::string bytes;
    std::string where;
    std::string error;
    if (!ReadBesideManifest(side.files, path + std::string(kChunkIndexSuffix), found->second.indexSize, transfer, bytes,
                            where, error)) {
        return error;
    }
    if (std::string problem = ReadReferencedIndex(found->second, bytes, index); !problem.empty()) {
        return where + ": " + problem;
    }
    if (index.fileSize != entry.size || index.fileSha256 != entry.sha256.Hex()) {
        return where + ": it describes another file than the manifest lists";
    }
    return {};
}

// The chunks of the old file a player holds, cut as the launcher cuts its copy (with `parameters`,
// the new index's): the index the old manifest names for it, or else the old file itself when it
// lies beside an old manifest on disk and is the listed version. An old index cut with other sizes
// is used only when the file is not at hand; it then shares no chunk, and the figure is an upper
// bound.
std::string OldChunks(const Side& old, const ManifestEntry& entry, const ChunkParameters& parameters,
                      const TransferOptions& transfer, ChunkIndex& index) {
    const std::string path = WideToUtf8(entry.path);
    const std::filesystem::path local = LocalFileBesideManifest(old.files, path);
    std::error_code sizeError;
    const bool atHand = !local.empty() && std::filesystem::file_size(local, sizeError) == entry.size && !sizeError;
    if (old.references.count(path) != 0) {
        std::string problem = NamedIndex(old, entry, transfer, index);
        if (!problem.empty()) return kOldIndexProblem + problem;
        if (index.parameters == parameters || !atHand) return {};
    }
    if (!atHand) return "the old version has no chunk index and its file is not beside its manifest";
    std::string error;
    if (!BuildChunkIndexOfFile(local, parameters, index, error)) return PathToUtf8(local) + ": " + error;
    if (index.fileSha256 != entry.sha256.Hex()) return PathToUtf8(local) + ": not the file the old manifest lists";
    return {};
}

void AddPatch(DiffRow& row, const Side& old, const ManifestEntry& oldEntry, const Side& now,
              const ManifestEntry& newEntry, const TransferOptions& transfer) {
    const auto reference = now.references.find(row.path);
    if (reference == now.references.end()) return;
    ChunkIndex newIndex;
    if (std::string problem = NamedIndex(now, newEntry, transfer, newIndex); !problem.empty()) {
        row.noPatch = kNewIndexProblem + problem;
        return;
    }
    ChunkIndex oldIndex;
    if (std::string problem = OldChunks(old, oldEntry, newIndex.parameters, transfer, oldIndex); !problem.empty()) {
        row.noPatch = problem;
        return;
    }
    row.patch = PatchDownloadBytes(oldIndex, newIndex, reference->second.indexSize);
}

struct Totals {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

}  // namespace

int Diff(const DiffOptions& options, std::ostream& out, std::ostream& err) {
    Side oldSide;
    oldSide.name = "OLD";
    oldSide.filesOption = "--old-files";
    Side newSide;
    newSide.name = "NEW";
    newSide.filesOption = "--new-files";
    if (!ReadSide(options.oldSource, options.oldFiles, options, oldSide, err) ||
        !ReadSide(options.newSource, options.newFiles, options, newSide, err)) {
        return kExitTrouble;
    }
    const ManifestEntries& before = oldSide.entries;
    const ManifestEntries& after = newSide.entries;
    std::map<std::wstring_view, const ManifestEntry*> old;
    for (const ManifestEntry& entry : before) old.emplace(entry.path, &entry);

    std::vector<DiffRow> rows;
    for (const ManifestEntry& entry : after) {
        const auto found = old.find(entry.path);
        Change change = Change::Added;
        DiffRow row{change, WideToUtf8(entry.path), entry.size, entry.size, std::nullopt, {}};
        if (found != old.end()) {
            const bool same = found->second->size == entry.size && found->second->sha256 == entry.sha256;
            row.change = same ? Change::Unchanged : Change::Changed;
            if (same) row.download = 0;
            if (!same) AddPatch(row, oldSide, *found->second, newSide, entry, options.transfer);
            old.erase(found);
        }
        rows.push_back(std::move(row));
    }
    for (const ManifestEntry& entry : before) {
        if (old.count(entry.path) != 0) {
            rows.push_back({Change::Removed, WideToUtf8(entry.path), entry.size, 0, std::nullopt, {}});
        }
    }

    std::map<Change, Totals> totals;
    Totals download;
    std::uint64_t patchedBytes = 0;  // the download with every usable index taken
    std::size_t patchedFiles = 0;
    std::size_t wholeForNewIndex = 0;  // changed files counted whole for want of NEW's index
    std::size_t wholeForOldIndex = 0;
    for (const DiffRow& row : rows) {
        PrintRow(row, out);
        if (row.noPatch.starts_with(kNewIndexProblem)) ++wholeForNewIndex;
        if (row.noPatch.starts_with(kOldIndexProblem)) ++wholeForOldIndex;
        totals[row.change].files += 1;
        totals[row.change].bytes += row.size;
        if (row.download > 0 || row.change == Change::Added || row.change == Change::Changed) {
            download.files += 1;
            download.bytes += row.download;
            patchedBytes += row.patch.value_or(row.download);
            if (row.patch) ++patchedFiles;
        }
    }
    out << "diff: apart from these, each start of a launcher downloads the manifest, " << newSide.manifestBytes
        << " bytes";
    if (newSide.signatureBytes) {
        out << ", and a keyed launcher its signature, " << *newSide.signatureBytes << " bytes\n";
    } else {
        out << " (" << newSide.name << " has no signature beside it)\n";
    }
    out << "diff: " << totals[Change::Added].files << " added (" << totals[Change::Added].bytes << " bytes), "
        << totals[Change::Changed].files << " changed (" << totals[Change::Changed].bytes << " bytes), "
        << totals[Change::Unchanged].files << " unchanged (" << totals[Change::Unchanged].bytes << " bytes), "
        << totals[Change::Removed].files << " removed; a player holding the old version downloads "
        << download.bytes << " bytes in " << download.files << (download.files == 1 ? " file" : " files");
    if (patchedFiles > 0) {
        out << ", " << patchedBytes << " bytes with the chunk indexes of " << patchedFiles
            << (patchedFiles == 1 ? " file" : " files");
    }
    out << "\n";
    WarnWithoutIndexes(newSide, wholeForNewIndex, err);
    WarnWithoutIndexes(oldSide, wholeForOldIndex, err);
    return kExitOk;
}

}  // namespace quorvel::tool
