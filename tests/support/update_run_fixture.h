// A whole update run against the test server on loopback: a client folder and a profile of the
// case's own (so the records of verified files are the case's alone), a support log, the run's
// request and what it reported. Cases set `request` and serve the site, then call RunUpdate.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "util/stop_signal.h"
#include "util/support_log.h"

namespace quorvel::test {

class UpdateRunFixture : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(client);
        request.baseUrl = server.Url("/update/");
        request.manifest = L"manifest.txt";
    }

    // One run of `run` (the fixture's `request` unless told otherwise), its outcome kept.
    bool RunUpdate(const UpdateRequest& run, const HttpSessionOptions& options = SingleAttemptOptions()) {
        const StopSignal cancel;
        outcome = UpdateClient(client, run, UpdateSources{}, progress.Callback(), cancel, options);
        return outcome.ok();
    }

    // How many requests the server took for exactly `target`.
    std::size_t RequestsOf(const std::string& target) const {
        std::size_t count = 0;
        for (const std::string& requested : server.RequestedTargets()) count += requested == target;
        return count;
    }

    TempDir root;
    ScopedLauncherProfile profile{root / L"perfil"};
    std::filesystem::path client = root / L"Cliente";
    SupportLog supportLog{root / L"logs", {}};
    HttpTestServer server;
    UpdateRequest request;
    ProgressLog progress;
    UpdateOutcome outcome;
};

}  // namespace quorvel::test
