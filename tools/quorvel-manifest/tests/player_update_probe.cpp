// One update run of a player's launcher built without a manifest key, with the launcher's own update
// code, in a process of its own, for the publishing round trip of site_test.sh:
//   quorvel-player-update-probe CLIENT_DIR BASE_URL
// Exit status 0 when the run succeeded, 1 when it failed (the player's message on standard error).
#include <cstdio>
#include <string>

#include "update/client_updater.h"
#include "util/stop_signal.h"
#include "util/text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    quorvel::LauncherConfig config;
    config.baseUrl = argv[2];
    const quorvel::UpdateSources keyless{{}, {}, {}};
    const quorvel::StopSignal cancel;
    const quorvel::UpdateOutcome outcome = quorvel::UpdateClient(argv[1], quorvel::UpdateRequestOf(config), keyless, nullptr, cancel);
    if (outcome.ok()) return 0;
    std::fprintf(stderr, "%s\n", quorvel::WideToUtf8(outcome.message).c_str());
    return 1;
}
