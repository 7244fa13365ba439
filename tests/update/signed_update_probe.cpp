// One update run of a launcher with the trusted test key built in, in a process of its own:
//   signed_update_probe CLIENT_DIR BASE_URL RESULT_FILE
// Exit status 0 when the run succeeded, 1 when it failed (its message, UTF-8, in RESULT_FILE).
#include <fstream>
#include <string>

#include "update/client_updater.h"
#include "util/stop_signal.h"
#include "util/text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    quorvel::LauncherConfig config;
    config.baseUrl = argv[2];
    const quorvel::UpdateSources sources{{}, {}, QUORVEL_TEST_TRUSTED_KEY};
    const quorvel::StopSignal cancel;
    const quorvel::UpdateOutcome outcome = quorvel::UpdateClient(argv[1], quorvel::UpdateRequestOf(config), sources, nullptr, cancel);
    std::ofstream(argv[3], std::ios::binary) << quorvel::WideToUtf8(outcome.message);
    return outcome.ok() ? 0 : 1;
}
