// One update run of the launcher built with the test manifest key, in a process of its own:
//   signed_update_probe CLIENT_DIR BASE_URL RESULT_FILE
// Exit status 0 when the run succeeded, 1 when it failed (its message, UTF-8, in RESULT_FILE).
#include <atomic>
#include <fstream>
#include <string>

#include "update/client_updater.h"
#include "util/text.h"
#include "util/stop_signal.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    quorvel::LauncherConfig config;
    config.baseUrl = argv[2];
    quorvel::StopSignal cancel;
    std::wstring error;
    const bool ok = quorvel::ClientUpdater::Run(argv[1], config, nullptr, cancel, error);
    std::ofstream(argv[3], std::ios::binary) << (ok ? std::string() : quorvel::WideToUtf8(error));
    return ok ? 0 : 1;
}
