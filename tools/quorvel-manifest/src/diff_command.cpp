// diff: the cost of a release before players pay it.
#include "commands.h"

#include "launcher_rules.h"
#include "manifest_source.h"
#include "util/text.h"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <ostream>

namespace quorvel::tool {

namespace {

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

// One side of the comparison: where its manifest came from and what it says.
struct Side {
    std::string source;
    std::vector<ManifestEntry> entries;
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

bool ReadSide(const std::string& source, const DiffOptions& options, Side& side, std::ostream& err) {
    side.source = source;
    std::vector<ManifestEntry>& entries = side.entries;
    std::string bytes;
    std::string where;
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
    return true;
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
    if (!ReadBesideManifest(side.source, path + std::string(kChunkIndexSuffix), found->second.indexSize, transfer, bytes,
                            where, error)) {
        return error;
    }
    if (std::string problem = ReadReferencedIndex(found->second, bytes, index); !problem.empty()) {
        return where + ": " + problem;
    }
    if (index.fileSize != entry.size || index.fileSha256 != entry.sha256) {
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
    const std::filesystem::path local = LocalFileBesideManifest(old.source, path);
    std::error_code sizeError;
    const bool atHand = !local.empty() && std::filesystem::file_size(local, sizeError) == entry.size && !sizeError;
    if (old.references.count(path) != 0) {
        std::string problem = NamedIndex(old, entry, transfer, index);
        if (!problem.empty()) return "the old version's index: " + problem;
        if (index.parameters == parameters || !atHand) return {};
    }
    if (!atHand) return "the old version has no chunk index and its file is not beside its manifest";
    std::string error;
    if (!BuildChunkIndexOfFile(local, parameters, index, error)) return PathToUtf8(local) + ": " + error;
    if (index.fileSha256 != entry.sha256) return PathToUtf8(local) + ": not the file the old manifest lists";
    return {};
}

void AddPatch(DiffRow& row, const Side& old, const ManifestEntry& oldEntry, const Side& now,
              const ManifestEntry& newEntry, const TransferOptions& transfer) {
    const auto reference = now.references.find(row.path);
    if (reference == now.references.end()) return;
    ChunkIndex newIndex;
    if (std::string problem = NamedIndex(now, newEntry, transfer, newIndex); !problem.empty()) {
        row.noPatch = "its index: " + problem;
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
    Side newSide;
    if (!ReadSide(options.oldSource, options, oldSide, err) || !ReadSide(options.newSource, options, newSide, err)) {
        return kExitTrouble;
    }
    const std::vector<ManifestEntry>& before = oldSide.entries;
    const std::vector<ManifestEntry>& after = newSide.entries;
    std::map<std::wstring, const ManifestEntry*> old;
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
    for (const DiffRow& row : rows) {
        PrintRow(row, out);
        totals[row.change].files += 1;
        totals[row.change].bytes += row.size;
        if (row.download > 0 || row.change == Change::Added || row.change == Change::Changed) {
            download.files += 1;
            download.bytes += row.download;
            patchedBytes += row.patch.value_or(row.download);
            if (row.patch) ++patchedFiles;
        }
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
    return kExitOk;
}

}  // namespace quorvel::tool
