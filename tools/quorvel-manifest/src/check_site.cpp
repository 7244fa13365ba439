// check-site: the published site as a player's launcher meets it.
#include "commands.h"

#include "launcher_rules.h"
#include "manifest_source.h"
#include "progress_line.h"
#include "signing_commands.h"
#include "update/manifest/manifest_header.h"
#include "util/text.h"
#include "windows_names.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <system_error>

namespace quorvel::tool {

namespace {

namespace fs = std::filesystem;

std::string Narrow(std::wstring_view text) { return WideToUtf8(text); }

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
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

int SiteFails(std::ostream& out) {
    out << "check-site: a player's update would fail.\n";
    return kExitFindings;
}

// What was found: the signature check's problem, the listed files' problems, and chunk indexes that
// are missing or do not describe their file (players still update then, only without patching).
struct Findings {
    SignatureFinding signature = SignatureFinding::None;
    std::size_t files = 0;
    std::size_t indexes = 0;
};

// The summary when a keyed launcher refuses the manifest itself, with the files' own count apart.
int SignatureFails(const Findings& findings, std::size_t listed, bool sizesOnly, std::ostream& out) {
    out << "check-site: ";
    switch (findings.signature) {
        case SignatureFinding::Expired: out << "the manifest has expired"; break;
        case SignatureFinding::Header: out << "the signed manifest's header is refused"; break;
        default: out << "the signature is refused"; break;
    }
    const std::size_t fileProblems = findings.files + findings.indexes;
    if (fileProblems == 0) {
        out << ": a player's update would fail, although the " << Plural(listed, "listed file is", "listed files are")
            << (sizesOnly ? " served at the listed size.\n" : " served as listed.\n");
    } else {
        out << ", and " << Plural(fileProblems, "problem", "problems") << " in "
            << Plural(listed, "listed file", "listed files") << ": a player's update would fail.\n";
    }
    return kExitFindings;
}

// Launchers refuse a signature file over 4 KiB as unreadable; reading somewhat more lets the report
// say so rather than call the site unsigned, and still bounds what a broken site can send.
constexpr std::uint64_t kSignatureReadLimit = 64 * 1024;

std::wstring IndexUrl(const CheckSiteOptions& options, const ChunkIndexReference& reference) {
    return LauncherFileUrl(options.baseUrl, Utf8ToWide(reference.path + std::string(kChunkIndexSuffix)));
}

// The index of a listed file by its size alone. Returns the problems found (0 or 1).
std::size_t CheckIndexSize(const ChunkIndexReference& reference, const CheckSiteOptions& options, std::ostream& out) {
    const std::wstring url = IndexUrl(options, reference);
    std::optional<std::uint64_t> size;
    std::string error;
    if (!RequestSize(url, options.transfer, size, error)) {
        out << "INDEX " << reference.path << ": its chunk index cannot be found: " << error << " (" << Narrow(url)
            << ")\n";
        return 1;
    }
    if (size && *size != reference.indexSize) {
        out << "INDEX " << reference.path << ": the site sends a chunk index of " << *size
            << " bytes, the manifest names " << reference.indexSize << "\n";
        return 1;
    }
    return 0;
}

// The index of a listed file downloaded and compared with the file as the site sent it (`download`,
// the listed `entry`). Returns the problems found (0 or 1). Launchers read no more than the named
// size; this reads up to the largest index there is, to tell an index of another version by what
// it describes.
std::size_t CheckIndexBody(const ChunkIndexReference& reference, const ManifestEntry& entry,
                           const CheckSiteOptions& options, const fs::path& download, std::ostream& out) {
    const std::wstring url = IndexUrl(options, reference);
    std::string bytes;
    std::string error;
    bool tooLarge = false;
    const std::uint64_t readLimit = std::max<std::uint64_t>(reference.indexSize, kMaxChunkIndexBytes);
    if (!DownloadToMemory(url, options.transfer, readLimit, bytes, error, &tooLarge) || bytes.size() > reference.indexSize) {
        if (IsIndexOfAnotherVersion(bytes, entry.size, entry.sha256)) {
            out << "INDEX " << reference.path << ": " << AnotherVersionProblem(reference.path) << "\n";
            return 1;
        }
        if (tooLarge || bytes.size() > reference.indexSize) {
            out << "INDEX " << reference.path << ": the chunk index does not match: the site sends more than the "
                << reference.indexSize << " bytes the manifest names; generate again and upload the index with its "
                   "file\n";
            return 1;
        }
        out << "INDEX " << reference.path << ": its chunk index cannot be downloaded: " << error << " ("
            << Narrow(url) << ")\n";
        return 1;
    }
    if (const std::string problem = ReferencedIndexProblem(reference, bytes, download); !problem.empty()) {
        if (IsIndexOfAnotherVersion(bytes, entry.size, entry.sha256)) {
            out << "INDEX " << reference.path << ": " << AnotherVersionProblem(reference.path) << "\n";
            return 1;
        }
        out << "INDEX " << reference.path << ": the chunk index does not match: " << problem
            << "; generate again and upload the index with its file\n";
        return 1;
    }
    return 0;
}

// One listed file by its size alone: HEAD, no body. Returns the problems found (0 or 1).
std::size_t CheckSize(const ManifestEntry& entry, const std::string& path, const std::wstring& url,
                      const CheckSiteOptions& options, std::ostream& out) {
    std::optional<std::uint64_t> size;
    std::string error;
    if (!RequestSize(url, options.transfer, size, error)) {
        out << "MISSING " << path << ": " << error << " (" << Narrow(url) << ")\n";
        return 1;
    }
    if (!size) {
        out << "NOTE " << path << ": the site gives no size for it; check it without --sizes-only\n";
    } else if (*size != entry.size) {
        out << "SIZE " << path << ": the site sends " << *size << " bytes, the manifest lists " << entry.size << "\n";
        return 1;
    }
    return 0;
}

// One listed file downloaded as the launcher does, its problems added to `findings`. With a reference, the file's chunk index is checked against the downloaded bytes too.
void CheckBody(const ManifestEntry& entry, const std::string& path, const std::wstring& url,
               const ChunkIndexReference* reference, const CheckSiteOptions& options, const fs::path& download,
               ProgressLine& progress, Findings& findings, std::ostream& out) {
    std::size_t problems = 0;
    std::string fileError;
    if (!DownloadToFile(url, options.transfer, download, fileError,
                        [&](std::uint64_t received) { progress.Bytes(received); })) {
        out << "MISSING " << path << ": " << fileError << " (" << Narrow(url) << ")\n";
        problems = 1;
    } else {
        std::error_code sizeError;
        const std::uint64_t size = fs::file_size(download, sizeError);
        std::string digest;
        if (sizeError || size != entry.size) {
            out << "SIZE " << path << ": the site sends " << (sizeError ? 0 : size) << " bytes, the manifest lists "
                << entry.size << "\n";
            problems = 1;
        } else if (!Sha256OfFile(download, digest) || digest != entry.sha256.Hex()) {
            out << "DIGEST " << path << ": the site sends SHA-256 " << (digest.empty() ? "?" : digest)
                << ", the manifest lists " << entry.sha256.Hex() << "\n";
            problems = 1;
        }
    }
    // An index can only be compared with the file it was made for.
    if (reference != nullptr && problems == 0) {
        findings.indexes += CheckIndexBody(*reference, entry, options, download, out);
    }
    findings.files += problems;
    std::error_code ignored;
    fs::remove(download, ignored);
}

}  // namespace

int CheckSite(const CheckSiteOptions& options, std::ostream& out, std::ostream& err) {
    const std::wstring manifestUrl = LauncherFileUrl(options.baseUrl, options.manifestName);
    std::string manifest;
    std::string transferError;
    if (!DownloadToMemory(manifestUrl, options.transfer, kMaxManifestBytes, manifest, transferError)) {
        out << "MANIFEST " << Narrow(manifestUrl) << ": cannot be downloaded: " << transferError << "\n";
        return SiteFails(out);
    }
    Findings findings;
    std::size_t& problems = findings.files;
    // The files are checked after a signature problem too: the report then says all there is to mend.
    const std::wstring signatureUrl = LauncherFileUrl(options.baseUrl, options.manifestName + kManifestSignatureSuffix);
    std::string signature;
    std::string signatureError;
    const bool signatureDownloaded = DownloadToMemory(signatureUrl, options.transfer, kSignatureReadLimit, signature, signatureError);
    if (!options.publicKey.empty()) {
        findings.signature = ReportSiteSignature(manifest, Narrow(signatureUrl), signatureDownloaded ? &signature : nullptr,
                                                 signatureError, options.publicKey, options.now, out);
    } else if (signatureDownloaded) {
        // A keyless check cannot say whether keyed launchers accept it; it must not look as if it had.
        out << "check-site: signed; signature not checked (pass --public-key)\n";
    }
    if (const std::string problem = ByteOrderMarkProblem(manifest); !problem.empty()) {
        out << "MANIFEST " << Narrow(manifestUrl) << ": " << problem << "\n";
        return SiteFails(out);
    }
    ManifestEntries entries;
    std::wstring parseError;
    if (!ParseAsLauncher(manifest, {}, entries, parseError)) {
        out << "MANIFEST " << Narrow(manifestUrl) << ": the launcher refuses it: " << Narrow(parseError) << "\n";
        return SiteFails(out);
    }

    std::vector<std::string> paths;
    std::uint64_t totalBytes = 0;
    for (const ManifestEntry& entry : entries) {
        totalBytes += entry.size;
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
    std::vector<std::string> referenceProblems;
    std::map<std::string, ChunkIndexReference> references;
    for (ChunkIndexReference& reference : ReadIndexReferences(manifest, paths, referenceProblems)) {
        references.emplace(reference.path, std::move(reference));
    }
    for (const std::string& problem : referenceProblems) {
        out << "INDEX " << problem << "\n";
        ++findings.indexes;
    }

    std::error_code scratchError;
    const fs::path scratchPath = options.sizesOnly ? fs::path() : MakeScratchDirectory(scratchError);
    if (scratchError) {
        err << kProgram << ": no temporary folder for the downloads: " << scratchError.message() << "\n";
        return kExitTrouble;
    }
    const ScratchDirectory scratch(scratchPath);
    ProgressLine progress(options.progress, entries.size(), options.sizesOnly ? 0 : totalBytes, options.clock);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::wstring url = LauncherFileUrl(options.baseUrl, entries[i].path);
        const auto found = references.find(paths[i]);
        const ChunkIndexReference* reference = found == references.end() ? nullptr : &found->second;
        if (options.sizesOnly) {
            problems += CheckSize(entries[i], paths[i], url, options, out);
            if (reference != nullptr) findings.indexes += CheckIndexSize(*reference, options, out);
        } else {
            CheckBody(entries[i], paths[i], url, reference, options, scratch.path() / "download", progress, findings,
                      out);
        }
        progress.FileDone(options.sizesOnly ? 0 : entries[i].size);
    }

    if (findings.signature != SignatureFinding::None) return SignatureFails(findings, entries.size(), options.sizesOnly, out);
    if (problems == 0 && findings.indexes > 0) {
        out << "check-site: " << Plural(findings.indexes, "chunk index problem", "chunk index problems") << " in "
            << Plural(entries.size(), "listed file", "listed files")
            << ": a player's update would succeed, but without patching the files named above.\n";
        return kExitFindings;
    }
    if (problems == 0 && !references.empty()) {
        const bool one = references.size() == 1;
        out << "check-site: " << Plural(references.size(), "chunk index is", "chunk indexes are")
            << (options.sizesOnly ? " served at the named size.\n"
                                  : (one ? " served as named and describes its file.\n"
                                         : " served as named and describe their files.\n"));
    }
    if (problems == 0 && options.sizesOnly) {
        out << "check-site: " << Plural(entries.size(), "listed file is", "listed files are")
            << " served at the listed size; digests not checked (--sizes-only).\n";
        return kExitOk;
    }
    if (problems == 0) {
        out << "check-site: " << Plural(entries.size(), "listed file is", "listed files are")
            << " served as listed: a player's update would succeed.\n";
        return kExitOk;
    }
    problems += findings.indexes;
    out << "check-site: " << Plural(problems, "problem", "problems") << " in "
        << Plural(entries.size(), "listed file", "listed files") << ": a player's update would fail.\n";
    return kExitFindings;
}

}  // namespace quorvel::tool
