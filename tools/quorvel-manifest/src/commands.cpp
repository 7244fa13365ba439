#include "commands.h"

#include "client_files.h"
#include "exclude_pattern.h"
#include "launcher_rules.h"
#include "signing_commands.h"
#include "update/manifest_header.h"
#include "util/text.h"
#include "windows_names.h"

#include <algorithm>
#include <ostream>
#include <random>
#include <string_view>
#include <system_error>

namespace quorvel::tool {

namespace {

namespace fs = std::filesystem;

// Files the launcher itself rewrites on players' machines: listed, they would be downloaded again
// on every run and the player's settings lost.
constexpr const char* kLauncherWrittenFiles[] = {"LauncherOption.ini", "Data/Local/LauncherOption.ini"};

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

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
    std::vector<ManifestEntry> entries;
    std::wstring error;
    if (!ParseAsLauncher(line, {}, entries, error)) return "the launcher would refuse it: " + Narrow(error);
    if (entries.size() != 1) return "the launcher would read its line as a comment, not as a file";
    const ManifestEntry& entry = entries.front();
    if (entry.path != Utf8ToWide(path)) return "the launcher would read the name as \"" + Narrow(entry.path) + "\"";
    if (entry.size != size || entry.sha256 != digest) return "the launcher would read its line differently";
    return {};
}

fs::path MakeScratchDirectory(std::error_code& error) {
    const fs::path base = fs::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = base / ("quorvel-manifest-" + std::to_string(random()));
        if (fs::create_directory(candidate, error)) return candidate;
        if (error) return {};
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

class ScratchDirectory {
public:
    explicit ScratchDirectory(fs::path path) : path_(std::move(path)) {}
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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

    // The manifest being written by "generate DIR > DIR/manifest.txt" is not a client file.
    std::vector<ClientFile> files;
    for (ClientFile& file : walk.files) {
        if (IsStandardOutput(file.fullPath)) {
            err << kProgram << ": not listing " << file.relativePath << ": it is the manifest being written\n";
        } else if (IsChunkIndexName(file.relativePath)) {
            // The tool's own output beside a published file, when the site folder is generated.
            err << kProgram << ": not listing " << file.relativePath << ": it is a chunk index, not a client file\n";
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
    }

    // Last guard: the whole text read back as the launcher reads it.
    if (refusals.empty()) {
        std::vector<ManifestEntry> entries;
        std::wstring parseError;
        if (!ParseAsLauncher(manifest, {}, entries, parseError)) {
            refusals.push_back("the launcher would refuse the manifest: " + Narrow(parseError));
        } else if (entries.size() != files.size()) {
            refusals.push_back("the launcher would not read the manifest as one line per file");
        }
    }

    if (!refusals.empty()) {
        for (const std::string& refusal : refusals) err << kProgram << ": refused: " << refusal << "\n";
        err << kProgram << ": no manifest written (" << Plural(refusals.size(), "problem", "problems")
            << "); rename, remove or --exclude these files\n";
        return kExitFindings;
    }
    for (const char* written : kLauncherWrittenFiles) {
        if (std::find(paths.begin(), paths.end(), written) != paths.end()) {
            err << kProgram << ": warning: " << written
                << " is rewritten by the launcher on every player's machine; listing it downloads it again on "
                   "every update (--exclude it and ship it with the installer)\n";
        }
    }
    out << manifest;
    out.flush();
    if (!out) {
        err << kProgram << ": the manifest could not be written\n";
        return kExitTrouble;
    }
    err << kProgram << ": " << Plural(files.size(), "file", "files") << " listed\n";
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
    std::vector<ManifestEntry> entries;
    std::wstring parseError;
    if (!ParseAsLauncher(bytes, options.clientDirectory, entries, parseError)) {
        err << kProgram << ": the launcher would refuse this manifest: " << Narrow(parseError) << "\n";
        return kExitTrouble;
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
            if (!Sha256OfFile(local, digest) || digest != entry.sha256) {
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
    return total == 0 ? kExitOk : kExitFindings;
}

int CheckSite(const CheckSiteOptions& options, std::ostream& out, std::ostream& err) {
    const std::wstring manifestUrl = LauncherFileUrl(options.baseUrl, options.manifestName);
    std::string manifest;
    std::string transferError;
    if (!DownloadToMemory(manifestUrl, options.transfer, manifest, transferError)) {
        out << "MANIFEST " << Narrow(manifestUrl) << ": cannot be downloaded: " << transferError << "\n";
        out << "check-site: a player's update would fail.\n";
        return kExitFindings;
    }
    std::size_t problems = 0;
    if (!options.publicKey.empty()) {
        const std::wstring signatureUrl =
            LauncherFileUrl(options.baseUrl, options.manifestName + kManifestSignatureSuffix);
        std::string signature;
        std::string signatureError;
        const bool downloaded = DownloadToMemory(signatureUrl, options.transfer, signature, signatureError);
        problems += ReportSiteSignature(manifest, Narrow(signatureUrl), downloaded ? &signature : nullptr,
                                        signatureError, options.publicKey, options.now, out);
    }
    std::vector<ManifestEntry> entries;
    std::wstring parseError;
    if (!ParseAsLauncher(manifest, {}, entries, parseError)) {
        out << "MANIFEST " << Narrow(manifestUrl) << ": the launcher refuses it: " << Narrow(parseError) << "\n";
        out << "check-site: a player's update would fail.\n";
        return kExitFindings;
    }

    std::vector<std::string> paths;
    for (const ManifestEntry& entry : entries) {
        paths.push_back(Narrow(entry.path));
        if (std::string problem = WindowsNameProblem(paths.back()); !problem.empty()) {
            out << "NAME " << paths.back() << ": " << problem << "\n";
            ++problems;
        }
    }
    // Every line, also the ones the launcher reads as one entry: a listing that relies on that is a
    // mistake waiting to differ.
    for (const NameClash& clash : FindNameClashes(ListedPaths(manifest))) {
        out << "NAME " << clash.first << " and " << clash.second << ": " << clash.reason << "\n";
        ++problems;
    }

    std::error_code scratchError;
    const fs::path scratchPath = MakeScratchDirectory(scratchError);
    if (scratchError) {
        err << kProgram << ": no temporary folder for the downloads: " << SystemMessage(scratchError) << "\n";
        return kExitTrouble;
    }
    const ScratchDirectory scratch(scratchPath);
    const fs::path download = scratch.path() / "download";

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& entry = entries[i];
        const std::string& path = paths[i];
        const std::wstring url = LauncherFileUrl(options.baseUrl, entry.path);
        std::string fileError;
        if (!DownloadToFile(url, options.transfer, download, fileError)) {
            out << "MISSING " << path << ": " << fileError << " (" << Narrow(url) << ")\n";
            ++problems;
        } else {
            std::error_code sizeError;
            const std::uint64_t size = fs::file_size(download, sizeError);
            std::string digest;
            if (sizeError || size != entry.size) {
                out << "SIZE " << path << ": the site sends " << (sizeError ? 0 : size) << " bytes, the manifest lists "
                    << entry.size << "\n";
                ++problems;
            } else if (!Sha256OfFile(download, digest) || digest != entry.sha256) {
                out << "DIGEST " << path << ": the site sends SHA-256 " << (digest.empty() ? "?" : digest)
                    << ", the manifest lists " << entry.sha256 << "\n";
                ++problems;
            }
        }
        std::error_code ignored;
        fs::remove(download, ignored);
    }

    if (problems == 0) {
        out << "check-site: " << Plural(entries.size(), "listed file is", "listed files are")
            << " served as listed: a player's update would succeed.\n";
        return kExitOk;
    }
    out << "check-site: " << Plural(problems, "problem", "problems") << " in "
        << Plural(entries.size(), "listed file", "listed files") << ": a player's update would fail.\n";
    return kExitFindings;
}

}  // namespace quorvel::tool
