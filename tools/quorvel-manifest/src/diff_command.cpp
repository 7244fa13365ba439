// diff: the cost of a release before players pay it.
#include "commands.h"

#include "launcher_rules.h"
#include "manifest_source.h"
#include "util/text.h"

#include <map>
#include <ostream>

namespace quorvel::tool {

namespace {

enum class Change { Added, Changed, Unchanged, Removed };

// One file of the comparison. The download is what a player holding the old manifest fetches for
// it; other ways of bringing a file up to date would report their own bytes here.
struct DiffRow {
    Change change;
    std::string path;
    std::uint64_t size = 0;      // in the new manifest (the old one for a removed file)
    std::uint64_t download = 0;  // bytes a player downloads for this file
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
    } else {
        out << ", " << row.download << " to download\n";
    }
}

bool ReadEntries(const std::string& source, const DiffOptions& options, std::vector<ManifestEntry>& entries,
                 std::ostream& err) {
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
    return true;
}

struct Totals {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

}  // namespace

int Diff(const DiffOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<ManifestEntry> before;
    std::vector<ManifestEntry> after;
    if (!ReadEntries(options.oldSource, options, before, err) || !ReadEntries(options.newSource, options, after, err)) {
        return kExitTrouble;
    }
    std::map<std::wstring, const ManifestEntry*> old;
    for (const ManifestEntry& entry : before) old.emplace(entry.path, &entry);

    std::vector<DiffRow> rows;
    for (const ManifestEntry& entry : after) {
        const auto found = old.find(entry.path);
        Change change = Change::Added;
        if (found != old.end()) {
            const bool same = found->second->size == entry.size && found->second->sha256 == entry.sha256;
            change = same ? Change::Unchanged : Change::Changed;
            old.erase(found);
        }
        rows.push_back({change, WideToUtf8(entry.path), entry.size, change == Change::Unchanged ? 0 : entry.size});
    }
    for (const ManifestEntry& entry : before) {
        if (old.count(entry.path) != 0) rows.push_back({Change::Removed, WideToUtf8(entry.path), entry.size, 0});
    }

    std::map<Change, Totals> totals;
    Totals download;
    for (const DiffRow& row : rows) {
        PrintRow(row, out);
        totals[row.change].files += 1;
        totals[row.change].bytes += row.size;
        if (row.download > 0 || row.change == Change::Added || row.change == Change::Changed) {
            download.files += 1;
            download.bytes += row.download;
        }
    }
    out << "diff: " << totals[Change::Added].files << " added (" << totals[Change::Added].bytes << " bytes), "
        << totals[Change::Changed].files << " changed (" << totals[Change::Changed].bytes << " bytes), "
        << totals[Change::Unchanged].files << " unchanged (" << totals[Change::Unchanged].bytes << " bytes), "
        << totals[Change::Removed].files << " removed; a player holding the old version downloads "
        << download.bytes << " bytes in " << download.files << (download.files == 1 ? " file" : " files") << "\n";
    return kExitOk;
}

}  // namespace quorvel::tool
