// The release's example settings file: every key the launcher saves, with its built-in default, each
// under a comment saying what it does. The keys and defaults come from the launcher's own SaveConfig,
// so a key added to the launcher shows up here by itself.
#pragma once

#include <string>
#include <vector>

namespace quorvel::dist {

struct ExampleSettings {
    std::string text;                           // UTF-8, CR LF line ends
    std::vector<std::wstring> undocumentedKeys;  // "Section/Key" saved by the launcher but without a comment here
};

// `scratchIni` is a file this call may create and removes again. False with `error` filled when the
// launcher's defaults cannot be written or read back.
bool BuildExampleSettings(const std::wstring& scratchIni, const char* version, ExampleSettings& result,
                          std::wstring& error);

}  // namespace quorvel::dist
