#include "commands.h"

#include "quorvel_build_info.h"
#include "util/text.h"

#include <ostream>

namespace quorvel::tool {

namespace {

constexpr const char* kProgram = "quorvel-manifest";

constexpr const char* kUsage =
    "usage:\n"
    "  quorvel-manifest generate CLIENT_DIR [--exclude PATTERN]... > manifest.txt\n"
    "      one path|size|sha256 line per file below CLIENT_DIR, in a stable order, '/' as separator;\n"
    "      refuses (exit 1, nothing written) any name that would fail on a player's machine.\n"
    "      PATTERN: '*' within a name, '**' across folders, '?' one character; without '/' it is\n"
    "      tried on every name in the path, with '/' it is anchored at CLIENT_DIR.\n"
    "  quorvel-manifest verify CLIENT_DIR MANIFEST\n"
    "      the files the launcher would download into CLIENT_DIR, one a line (exit 1 if any).\n"
    "  quorvel-manifest check-site BASE_URL [--manifest NAME] [--ca-file PEM]\n"
    "      downloads the manifest (default name manifest.txt) and every listed file as the launcher\n"
    "      does and reports what is missing or differs; exit 0 only when a player's update would\n"
    "      succeed. --ca-file (Linux) trusts that certificate authority too.\n"
    "  quorvel-manifest --version\n"
    "      the release and the commit this tool was built from.\n"
    "exit status: 0 all well, 1 the answer is no, 2 the command could not be carried out.\n";

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    auto usageError = [&](const std::string& message) {
        err << kProgram << ": " << message << "\n" << kUsage;
        return kExitTrouble;
    };
    if (arguments.empty()) return usageError("no command given");

    std::vector<std::string> positional;
    std::vector<std::string> excludes;
    std::string manifestName;
    std::string caFile;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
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
        std::string value;
        if (name != "--exclude" && name != "--manifest" && name != "--ca-file") {
            return usageError("unknown option " + argument);
        }
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return usageError(name + " needs a value");
        }
        if (name == "--exclude") {
            excludes.push_back(value);
        } else if (name == "--manifest") {
            manifestName = value;
        } else {
            caFile = value;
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
    auto onlyFor = [&](const char* wanted) {
        return (!manifestName.empty() || !caFile.empty()) && command != wanted;
    };
    if (command == "generate") {
        if (positional.size() != 1) return usageError("generate takes one CLIENT_DIR");
        if (onlyFor("check-site")) return usageError("--manifest and --ca-file belong to check-site");
        return Generate({PathFromUtf8(positional[0]), excludes}, out, err);
    }
    if (!excludes.empty()) return usageError("--exclude belongs to generate");
    if (command == "verify") {
        if (positional.size() != 2) return usageError("verify takes CLIENT_DIR and MANIFEST");
        if (onlyFor("check-site")) return usageError("--manifest and --ca-file belong to check-site");
        return Verify({PathFromUtf8(positional[0]), PathFromUtf8(positional[1])}, out, err);
    }
    if (command == "check-site") {
        if (positional.size() != 1) return usageError("check-site takes one BASE_URL");
        CheckSiteOptions options;
        options.baseUrl = Utf8ToWide(positional[0]);
        if (options.baseUrl.empty()) return usageError("BASE_URL is not valid text");
        if (!manifestName.empty()) options.manifestName = Utf8ToWide(manifestName);
        if (!caFile.empty()) {
            if (!CaFileSupported()) {
                return usageError("--ca-file is not available here; trust the authority in the Windows certificate "
                                  "store, as players' machines do");
            }
            options.transfer.caFile = PathFromUtf8(caFile);
        }
        return CheckSite(options, out, err);
    }
    return usageError("unknown command " + command);
}

}  // namespace quorvel::tool
