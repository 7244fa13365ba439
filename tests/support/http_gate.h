// Holds scripted answers of a HttpTestServer until the gate opens (or a minute passes), so a run
// that waits on them stays in progress while a test looks at it. Opens when it goes out of scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/http_test_server.h"

namespace quorvel::test {

class Gate {
public:
    ~Gate() { Open(); }

    void Open() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

    HttpResponse Hold(HttpResponse response) const {
        response.onRequest = [state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->open; });
        };
        return response;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::test
