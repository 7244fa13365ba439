#include "commands.h"

#include "atomic_file.h"
#include "client_files.h"
#include "exclude_pattern.h"
#include "launcher_rules.h"
#include "manifest_source.h"
#include "util/text.h"
#include "windows_names.h"

#include <algorithm>
#include <ostream>
#include <string_view>
#include <system_error>

namespace quorvel::tool {

namespace {

namespace fs = std::filesystem;

// Files the launcher itself rewrites on players' machines: listed, they would be downloaded again
// on every run and the player's settings lost.
constexpr const char* kLauncherWrittenFiles[] = {"LauncherOption.ini", "Data/Local/LauncherOption.ini"};

std::string Narrow(std::wstring_view text) { return WideToUtf8(text); }

std::string SystemMessage(const std::error_code& error) { return error.message(); }

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One manifest line for a file, and whether the launcher reads it back as exactly that file.
std::string ManifestLine(const std::string& path, std::uint64_t size, const std::string& digest) {
    return path + "|" + std::to_string(size) + "|" + digest + "\n";
}

std::string LauncherReadingProblem(const std::string& line, const std::string& path, std::uint64_t size,
                                   const std::string& digest) {
    ManifestEntries entries;
    std::wstring error;
    if (!ParseAsLauncher(line, {}, entries, error)) return "the launcher would refuse it: " + Narrow(error);
    if (entries.size() != 1) return "the launcher would read its line as a comment, not as a file";
    const ManifestEntry& entry = entries.front();
    if (entry.path != Utf8ToWide(path)) return "the launcher would read the name as \"" + Narrow(entry.path) + "\"";
    if (entry.size != size || entry.sha256.Hex() != digest) return "the launcher would read its line differently";
    return {};
}

// Whether `folder` holds the game `mainExe` (UTF-8, relative) as a file, in any letter case, the
// way the launcher finds it on a player's disk. `listed` are the paths already walked below it.
bool HoldsGame(const fs::path& folder, const std::string& mainExe, const std::vector<std::string>* listed) {
    std::error_code error;
    if (fs::is_regular_file(folder / PathFromUtf8(mainExe), error)) return true;
    if (listed == nullptr) return false;
    std::string wanted = mainExe;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    const std::wstring key = WindowsUpperCase(Utf8ToWide(wanted));
    return std::any_of(listed->begin(), listed->end(),
                       [&](const std::string& path) { return WindowsUpperCase(Utf8ToWide(path)) == key; });
}

// A folder without the game at its top is likely not the client folder (a folder of it, or the
// one that holds it): the folder above or one below that holds the game is named.
void WarnWithoutGame(const fs::path& clientDirectory, const std::string& mainExe, const std::vector<std::string>& listed,
                     std::ostream& err) {
    if (listed.empty() || HoldsGame(clientDirectory, mainExe, &listed)) return;
    err << kProgram << ": warning: " << PathToUtf8(clientDirectory) << " holds no " << mainExe
        << " at its top, where the launcher starts the game";
    // The folder above, spelled as the operator spelled this one where it can be.
    auto withoutTrailingSeparator = [](fs::path path) {
        path = path.lexically_normal();
        return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
    };
    std::error_code error;
    const fs::path given = withoutTrailingSeparator(clientDirectory);
    fs::path above = given.filename() == "." || given.filename() == ".." ? fs::path() : given.parent_path();
    if (above.empty()) above = withoutTrailingSeparator(fs::absolute(clientDirectory, error)).parent_path();
    std::vector<std::string> likely;
    if (!error && !above.empty() && HoldsGame(above, mainExe, nullptr)) likely.push_back(PathToUtf8(above));
    for (const auto& entry : fs::directory_iterator(clientDirectory, error)) {
        std::error_code typeError;
        if (entry.is_directory(typeError) && HoldsGame(entry.path(), mainExe, nullptr)) {
            likely.push_back(PathToUtf8(entry.path()));
        }
    }
    std::sort(likely.begin(), likely.end());
    if (likely.empty()) {
        err << "; is it the client folder? (--main-exe NAME for a game of another name)\n";
        return;
    }
    err << "; the client folder is likely " << likely.front();
    for (std::size_t i = 1; i < likely.size(); ++i) err << " or " << likely[i];
    err << (likely.size() == 1 ? ", which holds it\n" : ", which hold it\n");
}

}  // namespace

int Generate(const GenerateOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code error;
    if (!fs::is_directory(options.clientDirectory, error)) {
        err << kProgram << ": " << PathToUtf8(options.clientDirectory) << " is not a folder\n";
        return kExitTrouble;
    }
    std::vector<ExcludePattern> excludes(options.excludes.begin(), options.excludes.end());
    WalkResult walk = ListClientFiles(options.clientDirectory, excludes);
    std::vector<std::string> refusals = std::move(walk.problems);

    // The manifest being written ("generate DIR -o DIR/manifest.txt", or "> DIR/manifest.txt") is
    // not a client file.
    const bool toFile = !options.outputFile.empty();
    std::vector<ClientFile> files;
    for (ClientFile& file : walk.files) {
        if (toFile ? SameExistingFile(file.fullPath, options.outputFile) : IsStandardOutput(file.fullPath)) {
            err << kProgram << ": not listing " << file.relativePath << ": it is the manifest being written\n";
        } else if (IsChunkIndexName(file.relativePath)) {
            // A chunk index this tool wrote beside a file: served, never a client file.
        } else if (IsLauncherOwnFileName(file.relativePath)) {
            err << kProgram << ": not listing " << file.relativePath << ": the launcher writes it for the player\n";
        } else {
            files.push_back(std::move(file));
        }
    }

    std::vector<std::string> paths;
    for (const ClientFile& file : files) paths.push_back(file.relativePath);
    std::vector<bool> refused(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::string problem = WindowsNameProblem(files[i].relativePath); !problem.empty()) {
            refusals.push_back(files[i].relativePath + ": " + problem);
            refused[i] = true;
        } else if (const std::wstring suffix = ReservedSuffixOf(files[i].relativePath); !suffix.empty()) {
            refusals.push_back(files[i].relativePath + ": the launcher writes names ending in " + Narrow(suffix) +
                               " beside its files (a download in progress or an old launcher left by a "
                               "self-update) and refuses to list them; delete it or --exclude '*" +
                               Narrow(suffix) + "'");
            refused[i] = true;
        }
    }
    for (const NameClash& clash : FindNameClashes(paths)) {
        refusals.push_back(clash.first + " and " + clash.second + ": " + clash.reason);
    }

    std::string manifest;
    std::vector<SiteFile> listed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (refused[i]) continue;
        const ClientFile& file = files[i];
        std::error_code sizeError;
        const std::uint64_t before = fs::file_size(file.fullPath, sizeError);
        std::string digest;
        if (sizeError || !Sha256OfFile(file.fullPath, digest)) {
            refusals.push_back(file.relativePath + ": cannot be read" +
                               (sizeError ? ": " + SystemMessage(sizeError) : std::string()));
            continue;
        }
        const std::uint64_t after = fs::file_size(file.fullPath, sizeError);
        if (sizeError || after != before) {
            refusals.push_back(file.relativePath + ": changed while it was being read; generate again");
            continue;
        }
        const std::string line = ManifestLine(file.relativePath, before, digest);
        if (std::string problem = LauncherReadingProblem(line, file.relativePath, before, digest); !problem.empty()) {
            refusals.push_back(file.relativePath + ": " + problem);
            continue;
        }
        manifest += line;
        listed.push_back({file.relativePath, file.fullPath, before, digest});
    }

    // Last guard: the whole text read back as the launcher reads it.
    if (refusals.empty()) {
        ManifestEntries entries;
        std::wstring parseError;
        if (!ParseAsLauncher(manifest, {}, entries, parseError)) {
            refusals.push_back("the launcher would refuse the manifest: " + Narrow(parseError));
        } else if (entries.size() != files.size()) {
            refusals.push_back("the launcher would not read the manifest as one line per file");
        }
    }

    if (refusals.empty() && files.empty() && !options.allowEmpty) {
        refusals.push_back(PathToUtf8(options.clientDirectory) +
                           " holds no file to list; an empty manifest updates no player (--allow-empty if that is "
                           "meant)");
    }
    // The indexes go up before the manifest that names them.
    std::string indexLines;
    if (refusals.empty() && options.chunkIndexes) {
        WriteSiteChunkIndexes(listed, options.chunksMinSize, kDefaultChunkParameters, indexLines, refusals);
    }
    manifest += indexLines;
    if (!refusals.empty()) {
        for (const std::string& refusal : refusals) err << kProgram << ": refused: " << refusal << "\n";
        err << kProgram << ": no manifest written (" << Plural(refusals.size(), "problem", "problems")
            << "); rename, remove or --exclude these files\n";
        if (!toFile && StandardOutputIsFile()) {
            err << kProgram << ": standard output goes to a file, which a shell's '>' empties before this runs; "
                               "use -o FILE, which keeps the old manifest when generate refuses\n";
        }
        return kExitFindings;
    }
    for (const char* written : kLauncherWrittenFiles) {
        if (std::find(paths.begin(), paths.end(), written) != paths.end()) {
            err << kProgram << ": warning: " << written
                << " is rewritten by the launcher on every player's machine; listing it downloads it again on "
                   "every update (--exclude it and ship it with the installer)\n";
        }
    }
    WarnWithoutGame(options.clientDirectory, options.mainExe, paths, err);
    if (toFile) {
        std::string problem;
        if (!ReplaceFileAtomically(options.outputFile, manifest, problem)) {
            err << kProgram << ": " << problem << "\n";
            return kExitTrouble;
        }
    } else {
        out << manifest;
        out.flush();
        if (!out) {
            err << kProgram << ": the manifest could not be written\n";
            return kExitTrouble;
        }
    }
    const auto indexes = static_cast<std::size_t>(std::count(indexLines.begin(), indexLines.end(), '\n'));
    if (indexes > 0) err << kProgram << ": " << Plural(indexes, "chunk index", "chunk indexes") << " written\n";
    err << kProgram << ": " << Plural(files.size(), "file", "files") << " listed"
        << (toFile ? " in " + PathToUtf8(options.outputFile) : std::string()) << "\n";
    return kExitOk;
}

int Verify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code error;
    if (!fs::is_directory(options.clientDirectory, error)) {
        err << kProgram << ": " << PathToUtf8(options.clientDirectory) << " is not a folder\n";
        return kExitTrouble;
    }
    std::string bytes;
    if (!ReadWholeFile(options.manifestFile, bytes)) {
        err << kProgram << ": cannot read " << PathToUtf8(options.manifestFile) << "\n";
        return kExitTrouble;
    }
    if (const std::string problem = ByteOrderMarkProblem(bytes); !problem.empty()) {
        err << kProgram << ": " << PathToUtf8(options.manifestFile) << ": " << problem << "\n";
        return kExitTrouble;
    }
    ManifestEntries entries;
    std::wstring parseError;
    if (!ParseAsLauncher(bytes, options.clientDirectory, entries, parseError)) {
        err << kProgram << ": the launcher would refuse this manifest: " << Narrow(parseError) << "\n";
        return kExitTrouble;
    }

    // The chunk indexes the manifest names, where generate wrote them: beside their files. A
    // player's folder holds none, and then there is nothing to check.
    std::vector<std::string> listedPaths;
    for (const ManifestEntry& entry : entries) listedPaths.push_back(Narrow(entry.path));
    std::vector<std::string> indexProblems;
    const std::vector<ChunkIndexReference> references = ReadIndexReferences(bytes, listedPaths, indexProblems);
    std::vector<std::pair<ChunkIndexReference, std::string>> presentIndexes;  // with its bytes
    std::vector<std::string> absentIndexes;
    for (const ChunkIndexReference& reference : references) {
        const fs::path local = LocalPath(options.clientDirectory, Utf8ToWide(reference.path));
        std::string indexBytes;
        if (ReadWholeFile(ChunkIndexFileOf(local), indexBytes)) {
            presentIndexes.emplace_back(reference, std::move(indexBytes));
        } else {
            absentIndexes.push_back(reference.path);
        }
    }
    if (!presentIndexes.empty()) {
        for (const std::string& path : absentIndexes) {
            indexProblems.push_back(path + ": its chunk index is not beside it");
        }
    } else if (!absentIndexes.empty()) {
        err << kProgram << ": note: none of the " << Plural(absentIndexes.size(), "chunk index", "chunk indexes")
            << " the manifest names is in this folder (a player's folder holds none); indexes not checked\n";
    }
    for (const auto& [reference, indexBytes] : presentIndexes) {
        const fs::path local = LocalPath(options.clientDirectory, Utf8ToWide(reference.path));
        const auto listed = std::find_if(entries.begin(), entries.end(),
                                         [&](const ManifestEntry& entry) { return Narrow(entry.path) == reference.path; });
        if (std::string problem = ReferencedIndexProblem(reference, indexBytes, local); problem.empty()) {
        } else if (listed != entries.end() && IsIndexOfAnotherVersion(indexBytes, listed->size, listed->sha256)) {
            indexProblems.push_back(reference.path + ": " + AnotherVersionProblem(reference.path));
        } else {
            indexProblems.push_back(reference.path + ": the chunk index does not match: " + problem);
        }
    }

    // The check phase: size first, the digest only when the size matches.
    std::size_t missing = 0;
    std::size_t otherSize = 0;
    std::size_t otherDigest = 0;
    for (const ManifestEntry& entry : entries) {
        const fs::path local = LocalPath(options.clientDirectory, entry.path);
        std::error_code sizeError;
        const std::uint64_t size = fs::file_size(local, sizeError);
        bool download = false;
        if (sizeError) {
            download = true;
            ++missing;
        } else if (size != entry.size) {
            download = true;
            ++otherSize;
        } else {
            std::string digest;
            if (!Sha256OfFile(local, digest) || digest != entry.sha256.Hex()) {
                download = true;
                ++otherDigest;
            }
        }
        if (download) out << Narrow(entry.path) << "\n";
    }
    const std::size_t total = missing + otherSize + otherDigest;
    err << kProgram << ": " << total << " of " << Plural(entries.size(), "listed file", "listed files")
        << " would be downloaded (" << missing << " missing or unreadable, " << otherSize << " of another size, "
        << otherDigest << " with another digest)\n";
    for (const std::string& problem : indexProblems) err << kProgram << ": INDEX " << problem << "\n";
    if (!indexProblems.empty()) {
        err << kProgram << ": " << Plural(indexProblems.size(), "chunk index problem", "chunk index problems")
            << "; generate again so that each index describes its file\n";
    } else if (!presentIndexes.empty()) {
        err << kProgram << ": " << Plural(presentIndexes.size(), "chunk index matches its file", "chunk indexes match their files")
            << "\n";
    }
    return total == 0 && indexProblems.empty() ? kExitOk : kExitFindings;
}

}  // namespace quorvel::tool
