// One update run through the launcher's own library, timed from outside the call, with the peak
// working set of the process afterwards. Usage:
//   bench_update [--full-check] [--settings INI] CLIENT_DIR BASE_URL [MANIFEST_NAME]
//                                                     one UpdateClient, with the run's
//                                                     settings (ParallelDownloads, say) read from
//                                                     INI as the launcher reads its own;
//                                                     --full-check hashes every file as the
//                                                     player's "Verificar arquivos" does (and a
//                                                     start without a record of verified files)
//   bench_update --baseline                           the same process doing nothing, for memory
//   bench_update --manifest URL CLIENT_DIR            only the manifest's download and parsing,
//                                                     in a process of its own like a real run
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "app/settings_file.h"
#include "bench_support.h"
#include "update/client_updater.h"
#include "net/transfer_sinks.h"
#include "update/session_options.h"
#include "update/manifest/manifest.h"
#include "util/stop_signal.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quorvel;
    using namespace quorvel::bench;
    if (argc == 2 && std::wstring(argv[1]) == L"--baseline") {
        Report("peak_working_set", PeakWorkingSetBytes());
        return 0;
    }
    if (argc == 4 && std::wstring(argv[1]) == L"--manifest") {
        StopSignal cancel;
        std::wstring error;
        std::string body;
        ManifestEntries entries;
        const double start = NowSeconds();
        HttpSession session(UpdateSessionOptions());
        MemorySink sink(body);
        TransferRequest request;
        request.cancel = &cancel;
        TransferFailure failure;
        const bool fetched = session.Get(argv[2], sink, request, failure);
        if (!fetched) error = L"the manifest did not arrive";
        const bool ok = fetched && ParseManifest(body, argv[3], entries, error);
        Report("ok", std::string(ok ? "1" : "0"));
        Report("entries", static_cast<std::uint64_t>(entries.size()));
        Report("seconds", NowSeconds() - start);
        if (!ok) Report("message", Narrow(error));
        return ok ? 0 : 1;
    }
    bool fullCheck = false;
    if (argc >= 2 && std::wstring(argv[1]) == L"--full-check") {
        fullCheck = true;
        --argc;
        ++argv;
    }
    LauncherConfig config;
    if (argc >= 3 && std::wstring(argv[1]) == L"--settings") {
        config = LoadConfig(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || argc > 4) {
        Fail("usage: bench_update [--full-check] [--settings INI] CLIENT_DIR BASE_URL [MANIFEST_NAME] | --baseline | --manifest URL CLIENT_DIR");
    }
    config.baseUrl = argv[2];
    if (argc == 4) config.manifest = argv[3];

    // The check phase ends at the first download report, or at the final one when nothing is due.
    std::uint64_t downloads = 0;
    double checkEnd = 0;
    std::uint64_t peakBeforeDownloads = 0;
    std::wstring lastMessage;
    const double start = NowSeconds();
    auto progress = [&](const UpdateProgress& report) {
        const bool download = report.message.rfind(L"Atualizando: ", 0) == 0;
        // Reports by bytes repeat the message of the download last started.
        if (download && report.message != lastMessage) ++downloads;
        if (checkEnd == 0 && (download || report.percent == 100)) {
            checkEnd = NowSeconds();
            // The peak up to here: the manifest, the check and any patch's chunking.
            peakBeforeDownloads = PeakWorkingSetBytes();
        }
        lastMessage = report.message;
    };
    StopSignal cancel;
    // The site given is the only one: no built-in host to fall back on, no key.
    UpdateRequest request = UpdateRequestOf(config);
    request.fullCheck = fullCheck;
    const UpdateOutcome outcome = UpdateClient(argv[1], request, UpdateSources{}, progress, cancel);
    const bool ok = outcome.ok();
    const double end = NowSeconds();

    Report("ok", std::string(ok ? "1" : "0"));
    Report("downloads", downloads);
    Report("seconds", end - start);
    Report("check_seconds", (checkEnd == 0 ? end : checkEnd) - start);
    Report("peak_working_set", PeakWorkingSetBytes());
    Report("peak_before_downloads", peakBeforeDownloads);
    // As LoadConfig clamped it, so a harness asking for more sees what actually ran.
    Report("parallel_downloads", static_cast<std::uint64_t>(config.parallelDownloads));
    Report("message", Narrow(ok ? lastMessage : outcome.message));
    // The system's code behind a failure, for the texts that do not name it.
    if (!ok) Report("code", static_cast<std::uint64_t>(outcome.code.value));
    return ok ? 0 : 1;
}
