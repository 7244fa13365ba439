#include "commands.h"

#include "quorvel_build_info.h"
#include "signing_commands.h"
#include "update/patch/chunk_index.h"
#include "util/text.h"

#include <map>
#include <ostream>
#include <set>

namespace quorvel::tool {

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  quorvel-manifest generate CLIENT_DIR -o MANIFEST [--exclude PATTERN]... [--allow-empty]\n"
    "                            [--chunks-min-size BYTES | --no-chunks] [--main-exe NAME]\n"
    "      one path|size|sha256 line per file below CLIENT_DIR, in a stable order, '/' as separator,\n"
    "      written to MANIFEST through a temporary file and a rename (without -o: to standard output);\n"
    "      refuses (exit 1, no file changed) any name that would fail on a player's machine, a\n"
    "      *.quorvel.tmp or *.quorvel.old file, and a folder without files unless --allow-empty.\n"
    "      PATTERN: '*' within a name, '**' across folders, '?' one character; without '/' it is\n"
    "      tried on every name in the path, with '/' it is anchored at CLIENT_DIR.\n"
    "      Every file of at least BYTES (default 1048576) gets a chunk index FILE.quorvel-chunks\n"
    "      beside it, named in the manifest, for players' launchers to patch it; --no-chunks: none.\n"
    "      Warns when CLIENT_DIR holds no NAME (default Main.exe, the game) at its top.\n"
    "  quorvel-manifest verify CLIENT_DIR MANIFEST\n"
    "      the files the launcher would download into CLIENT_DIR, one a line (exit 1 if any).\n"
    "  quorvel-manifest check-site BASE_URL [--manifest NAME] [--ca-file PEM] [--public-key KEY]\n"
    "                              [--sizes-only]\n"
    "      downloads the manifest (default name manifest.txt) and every listed file as the launcher\n"
    "      does and reports what is missing or differs; exit 0 only when a player's update would\n"
    "      succeed. --ca-file (Linux) trusts that certificate authority too. --public-key first\n"
    "      checks NAME.sig, the version and the expiry as a launcher built with KEY does.\n"
    "      --sizes-only asks for each file's size only (no bodies, no digests). Progress on stderr.\n"
    "  quorvel-manifest diff OLD NEW [--manifest NAME] [--ca-file PEM] [--old-files DIR] [--new-files DIR]\n"
    "      what a player holding OLD downloads to reach NEW: added, changed and unchanged files with\n"
    "      their bytes (with patching where NEW names chunk indexes), the manifest and its signature,\n"
    "      and the totals. OLD, NEW: a manifest file, a folder holding NAME, or a site URL.\n"
    "      The chunk indexes of a manifest on disk are read beside it, or from the one folder beside\n"
    "      it that holds them (generate master/ -o manifest.txt), or from --old-files/--new-files DIR,\n"
    "      the folder generate read; a warning says when the forecast counts files whole without them.\n"
    "  quorvel-manifest keygen DIR\n"
    "      a new signing key: DIR/manifest-signing-key.pem (private: never on the update server),\n"
    "      DIR/manifest-public-key.txt, the value of QUORVEL_MANIFEST_PUBLIC_KEY, and\n"
    "      DIR/manifest-signed-version.txt, the last version signed with the key. DIR is created.\n"
    "  quorvel-manifest sign MANIFEST --key PRIVATE.pem --expires 30d [--version N] [--force-version]\n"
    "      writes the #quorvel-version and #quorvel-expires lines into MANIFEST and signs it into\n"
    "      MANIFEST.sig, both in place by rename. Without --version: one above the higher of the last\n"
    "      version signed with the key (its record beside the key) and MANIFEST's own version line.\n"
    "      A version not above that one, above 2^53, or more than 1,000,000 above it is refused\n"
    "      unless --force-version.\n"
    "      --expires: Nd, Nh or YYYY-MM-DDTHH:MM:SSZ, ahead by at most ten years; less than 7 days\n"
    "      ahead (check-site's warning time) is signed with a warning.\n"
    "  quorvel-manifest verify-signature MANIFEST --public-key KEY [--signature FILE]\n"
    "      whether a launcher built with KEY accepts MANIFEST with its signature (default\n"
    "      MANIFEST.sig): signature, version line, expiry.\n"
    "  KEY: the 88 base64 characters keygen prints, or the file that holds them.\n"
    "  quorvel-manifest --version\n"
    "      the release and the commit this tool was built from.\n"
    "exit status: 0 all well, 1 the answer is no, 2 the command could not be carried out.\n";

// The options each command takes. Flags take no value; every other option takes one.
const std::map<std::string, std::set<std::string>> kCommandOptions = {
    {"generate", {"--exclude", "--output", "--allow-empty", "--chunks-min-size", "--no-chunks", "--main-exe"}},
    {"verify", {}},
    {"check-site", {"--manifest", "--ca-file", "--public-key", "--sizes-only"}},
    {"diff", {"--manifest", "--ca-file", "--old-files", "--new-files"}},
    {"keygen", {}},
    {"sign", {"--key", "--version", "--expires", "--force-version"}},
    {"verify-signature", {"--public-key", "--signature"}},
};
const std::set<std::string> kFlags = {"--allow-empty", "--sizes-only", "--force-version", "--no-chunks"};

// A site address the tool may fetch: the launcher talks to web hosts only.
bool IsWebAddress(const std::string& text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    auto usageError = [&](const std::string& message) {
        err << kProgram << ": " << message << "\n" << kUsage;
        return kExitTrouble;
    };
    // A value of the right option that is wrong: one line on what was expected, no usage.
    auto valueError = [&](const std::string& message) {
        err << kProgram << ": " << message << "\n";
        return kExitTrouble;
    };
    if (arguments.empty()) return usageError("no command given");

    std::vector<std::string> positional;
    std::vector<std::string> excludes;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "-o") {
            if (i + 1 >= arguments.size()) return usageError("-o needs a value");
            if (values.count("--output") != 0) return usageError("--output given twice");
            values["--output"] = arguments[++i];
            continue;
        }
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help") {
            out << kUsage;
            return kExitOk;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        bool known = false;
        for (const auto& [command, options] : kCommandOptions) known = known || options.count(name) != 0;
        if (!known) return usageError("unknown option " + argument);
        if (kFlags.count(name) != 0) {
            if (equals != std::string::npos) return usageError(name + " takes no value");
            if (flags.count(name) != 0) return usageError(name + " given twice");
            flags.insert(name);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return usageError(name + " needs a value");
        }
        if (name == "--exclude") {
            excludes.push_back(value);
        } else if (values.count(name) != 0) {
            return usageError(name + " given twice");
        } else {
            values[name] = value;
        }
    }

    const std::string& command = arguments[0];
    if (command == "--help" || command == "help" || command == "-h") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "--version" || command == "version") {
        out << kProgram << " " << QUORVEL_VERSION << " (commit " << QUORVEL_COMMIT << ")\n";
        return kExitOk;
    }
    const auto allowed = kCommandOptions.find(command);
    if (allowed == kCommandOptions.end()) return usageError("unknown command " + command);
    if (!excludes.empty() && command != "generate") return usageError("--exclude belongs to generate");
    for (const auto& [name, value] : values) {
        if (allowed->second.count(name) == 0) return usageError(name + " does not belong to " + command);
    }
    for (const std::string& name : flags) {
        if (allowed->second.count(name) == 0) return usageError(name + " does not belong to " + command);
    }
    auto flag = [&](const char* name) { return flags.count(name) != 0; };
    auto value = [&](const char* name) {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    };

    if (command == "generate") {
        if (positional.size() != 1) return usageError("generate takes one CLIENT_DIR");
        GenerateOptions options;
        options.clientDirectory = PathFromUtf8(positional[0]);
        options.excludes = excludes;
        if (values.count("--output") != 0) {
            if (value("--output").empty()) return usageError("-o needs a file name");
            options.outputFile = PathFromUtf8(value("--output"));
        }
        options.allowEmpty = flag("--allow-empty");
        if (values.count("--chunks-min-size") != 0) {
            if (flag("--no-chunks")) return usageError("--chunks-min-size and --no-chunks exclude each other");
            const auto minSize = ParseChunkIndexNumber(value("--chunks-min-size"));
            if (!minSize || *minSize == 0) return valueError("--chunks-min-size needs a number of bytes above 0");
            options.chunksMinSize = *minSize;
        }
        if (values.count("--main-exe") != 0) {
            if (value("--main-exe").empty()) return valueError("--main-exe needs the game's file name (Main.exe)");
            options.mainExe = value("--main-exe");
        }
        options.chunkIndexes = !flag("--no-chunks");
        return Generate(options, out, err);
    }
    if (command == "verify") {
        if (positional.size() != 2) return usageError("verify takes CLIENT_DIR and MANIFEST");
        return Verify({PathFromUtf8(positional[0]), PathFromUtf8(positional[1])}, out, err);
    }
    if (command == "check-site") {
        if (positional.size() != 1) return usageError("check-site takes one BASE_URL");
        CheckSiteOptions options;
        if (!IsWebAddress(positional[0])) {
            return usageError("BASE_URL must start with https:// (or http:// for a trial site): " + positional[0]);
        }
        options.baseUrl = Utf8ToWide(positional[0]);
        if (options.baseUrl.empty()) return usageError("BASE_URL is not valid text");
        options.sizesOnly = flag("--sizes-only");
        options.progress = &err;
        if (!value("--manifest").empty()) options.manifestName = Utf8ToWide(value("--manifest"));
        if (!value("--ca-file").empty()) {
            if (!CaFileSupported()) {
                return usageError("--ca-file is not available here; trust the authority in the Windows certificate "
                                  "store, as players' machines do");
            }
            options.transfer.caFile = PathFromUtf8(value("--ca-file"));
        }
        if (values.count("--public-key") != 0) {
            std::string problem;
            if (!ReadPublicKeyArgument(value("--public-key"), options.publicKey, problem)) return valueError(problem);
        }
        options.now = NowUtc();
        return CheckSite(options, out, err);
    }
    if (command == "diff") {
        if (positional.size() != 2) return usageError("diff takes OLD and NEW");
        DiffOptions options;
        options.oldSource = positional[0];
        options.newSource = positional[1];
        if (!value("--manifest").empty()) options.manifestName = value("--manifest");
        if (!value("--ca-file").empty()) {
            if (!CaFileSupported()) return usageError("--ca-file is not available here");
            options.transfer.caFile = PathFromUtf8(value("--ca-file"));
        }
        options.oldFiles = value("--old-files");
        options.newFiles = value("--new-files");
        return Diff(options, out, err);
    }
    if (command == "keygen") {
        if (positional.size() != 1) return usageError("keygen takes one DIR");
        return Keygen({PathFromUtf8(positional[0])}, out, err);
    }
    if (command == "sign") {
        if (positional.size() != 1) return usageError("sign takes one MANIFEST");
        if (value("--key").empty() || value("--expires").empty()) return usageError("sign needs --key and --expires");
        if (values.count("--version") != 0 && value("--version").empty()) return usageError("--version needs a value");
        SignOptions options;
        options.manifestFile = PathFromUtf8(positional[0]);
        options.keyFile = PathFromUtf8(value("--key"));
        options.version = value("--version");
        options.expires = value("--expires");
        options.forceVersion = flag("--force-version");
        options.now = NowUtc();
        return Sign(options, out, err);
    }
    // verify-signature
    if (positional.size() != 1) return usageError("verify-signature takes one MANIFEST");
    if (value("--public-key").empty()) return usageError("verify-signature needs --public-key");
    return VerifySignature(
        {PathFromUtf8(positional[0]), PathFromUtf8(value("--signature")), value("--public-key"), NowUtc()}, out, err);
}

}  // namespace quorvel::tool
