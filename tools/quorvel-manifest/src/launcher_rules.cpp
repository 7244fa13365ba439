#include "launcher_rules.h"

#include "update/manifest/url_path.h"
#include "util/text.h"
#include "util/text_lines.h"
#include "windows_full_path.h"
#include "windows_names.h"

#ifndef _WIN32
#include "platform.h"

#include <algorithm>
#endif

namespace quorvel::tool {

namespace fs = std::filesystem;

const WindowsNameRules kToolNameRules{&WindowsFullPathName, &WindowsUpperCase};

bool ParseAsLauncher(std::string_view manifest, const fs::path& clientDirectory, ManifestEntries& entries,
                     std::wstring& error) {
#ifdef _WIN32
    const fs::path directory = clientDirectory.empty() ? fs::path(kTypicalClientDirectory) : clientDirectory;
    return ParseManifest(manifest, directory, entries, error);
#else
    // A Linux folder is no Windows path: the containment rule is checked where a player's client
    // would be.
    (void)clientDirectory;
    return ParseManifest(manifest, kTypicalClientDirectory, kToolNameRules, entries, error);
#endif
}

std::wstring ReservedSuffixOf(std::string_view relativePath) {
    const std::wstring name = WindowsUpperCase(Utf8ToWide(relativePath));
    for (const wchar_t* suffix : kReservedFileSuffixes) {
        const std::wstring folded = WindowsUpperCase(suffix);
        if (name.size() >= folded.size() && name.compare(name.size() - folded.size(), folded.size(), folded) == 0) {
            return suffix;
        }
    }
    return {};
}

std::vector<std::string> ListedPaths(std::string_view manifest) {
    // Lines as the launcher's parser splits them.
    std::vector<std::string> paths;
    TextLines lines(manifest);
    std::string_view line;
    while (lines.Next(line)) {
        if (line.empty() || line.front() == '#') continue;
        paths.emplace_back(line.substr(0, line.find('|')));
    }
    return paths;
}

bool IsChunkIndexName(std::string_view relativePath) {
    return ReservedSuffixOf(relativePath) == kReservedFileSuffixes[2];
}

bool IsLauncherOwnFileName(std::string_view relativePath) {
    // The names of util/support_log.h in the launcher.
    static constexpr std::string_view kOwnFiles[] = {"quorvellauncher.log", "quorvellauncher.log.1"};
    std::string lower(relativePath);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string_view own : kOwnFiles) {
        if (lower == own) return true;
    }
    return false;
}

std::wstring LauncherFileUrl(std::wstring_view baseUrl, std::wstring_view relativePath) {
    return JoinUrl(baseUrl, EncodeUrlPath(relativePath));
}

fs::path LocalPath(const fs::path& clientDirectory, std::wstring_view relativePath) {
#ifdef _WIN32
    return clientDirectory / fs::path(relativePath);
#else
    std::string path = WideToUtf8(relativePath);
    std::replace(path.begin(), path.end(), '\\', '/');
    return clientDirectory / PathFromUtf8(path);
#endif
}

}  // namespace quorvel::tool
