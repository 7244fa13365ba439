// The tool's manifest commands: generate, verify, check-site (check_site.cpp) and diff
// (diff_command.cpp); the signing ones are in signing_commands.h. Each writes its result to `out`
// and its messages to `err` (UTF-8) and returns the process exit status: 0 when all is well, 1 when
// the answer is "no" (names refused, files to download, a site that would fail players), 2 when the
// question cannot be answered (bad command line, a folder or manifest that cannot be read).
#pragma once

#include "chunk_indexes.h"
#include "platform.h"
#include "progress_line.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel::tool {

inline constexpr const char* kProgram = "quorvel-manifest";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitTrouble = 2;

struct GenerateOptions {
    std::filesystem::path clientDirectory;
    std::vector<std::string> excludes;
    // Empty: the manifest goes to `out`. Otherwise it replaces this file by rename, and a refusal
    // leaves the file as it was.
    std::filesystem::path outputFile;
    bool allowEmpty = false;  // a folder without files gives an empty manifest instead of a refusal
    // Files of at least chunksMinSize bytes get a chunk index beside them, named in the manifest.
    bool chunkIndexes = true;
    std::uint64_t chunksMinSize = kDefaultChunksMinSize;
    // The game the launcher starts, relative to the client folder: a folder without it at its top is
    // likely not the client folder, and gets a warning.
    std::string mainExe = "Main.exe";
};

// The manifest of every file below the client folder, or nothing at all when any name would fail
// on a player's machine. The chunk indexes are written before the manifest, which names them.
int Generate(const GenerateOptions& options, std::ostream& out, std::ostream& err);

struct VerifyOptions {
    std::filesystem::path clientDirectory;
    std::filesystem::path manifestFile;
};

// The paths the launcher's check phase would download into this client folder, one a line. Where
// the folder holds the chunk indexes the manifest names (the operator's copy that generate wrote
// them into), each must be there and describe its file exactly; a folder without any is not
// checked for them.
int Verify(const VerifyOptions& options, std::ostream& out, std::ostream& err);

struct CheckSiteOptions {
    std::wstring baseUrl;
    std::wstring manifestName = L"manifest.txt";
    TransferOptions transfer;
    std::string publicKey;  // 64 bytes X || Y: check the signature first; empty: no signature check
    std::int64_t now = 0;   // for the expiry, seconds since 1970 (UTC)
    bool sizesOnly = false; // ask for each file's size only, no bodies
    std::ostream* progress = nullptr;  // files and bytes so far, at most once a second
    ProgressLine::Clock clock;          // the progress line's clock; empty: the steady clock
};

// Downloads the manifest and every listed file as the launcher would; reports each file that is
// missing, of another size or another digest, and with a public key first the signature, version
// and expiry as a launcher built with that key checks them (a WARNING when the expiry is less than
// seven days away). Each chunk index the manifest names is fetched too and compared with the file
// as served (with sizesOnly, its size alone). 0 only when a player's update would succeed and every
// named index describes its file.
int CheckSite(const CheckSiteOptions& options, std::ostream& out, std::ostream& err);

struct DiffOptions {
    std::string oldSource;  // a manifest file, a folder holding `manifestName`, or a site URL
    std::string newSource;
    std::string manifestName = "manifest.txt";
    // The folders generate read for each side, where its files and chunk indexes lie; empty: beside
    // its manifest, or the one folder beside a manifest file that holds the indexes it names.
    std::string oldFiles;
    std::string newFiles;
    TransferOptions transfer;
};

// What a player holding the old manifest downloads to reach the new one: each added, changed and
// unchanged file with its bytes, the manifest and its signature, then the totals. A changed file
// whose chunk index NEW names also gets the bytes of its patch, reckoned against the old file's
// chunks: the index OLD names for it, or else the old file itself beside an OLD manifest on disk;
// with neither (a manifest alone), the file counts whole. A side whose indexes are not found where
// they were looked for gets a warning that the forecast counts those files whole.
int Diff(const DiffOptions& options, std::ostream& out, std::ostream& err);

// The whole command line (without the program name), UTF-8.
int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace quorvel::tool
