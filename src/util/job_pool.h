// Runs the jobs of one phase of the update run (checking or downloading files) on threads of the
// run's pool (thread_pool.h), while the calling thread stays in charge: it starts the jobs in index
// order, reports, wakes on the caller's cancel, and stops everything at the first failure. The jobs
// see one stop signal, set by the first failure or the cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {

struct JobPoolSetup {
    std::size_t count = 0;
    // Jobs run side by side, as far as the pool has threads; with `onStart` also the most jobs in
    // flight at once. Once every job has been handed out, a worker with none left gives its
    // thread back to the pool.
    std::size_t workers = 1;
    // Runs on a worker. `stop` is set once the run is ending (a failure elsewhere, or cancel): a
    // job should then give up soon, and whatever it returns no longer counts.
    std::function<bool(std::size_t index, const StopSignal& stop, std::wstring& error)> job;
    // On the calling thread, just before job `index` is handed to a worker; indices in order. Without
    // it, every job is queued at once.
    std::function<void(std::size_t index)> onStart;
    // On the calling thread, soon after each job ended: once for every job started (reported or
    // queued), also for those that never ran because the stop came first.
    std::function<void(std::size_t index)> onEnd;
    // On the calling thread, about every `tickInterval` while jobs run.
    std::function<void()> onTick;
    std::chrono::milliseconds tickInterval{250};
};

enum class JobPoolOutcome { Done, Failed, Cancelled };

// Failed: `error` holds the message of the first job that failed before the stop, and `failedJob`
// (when given) its index. Cancelled: the caller's cancel was seen first; `error` is untouched. No
// job starts after either, and every job has ended when this returns, also when a callback or a
// job throws (the exception then leaves here). Throws std::system_error when `pool` has no thread
// and can start none.
JobPoolOutcome RunJobPool(ThreadPool& pool, const JobPoolSetup& setup, const StopSignal& cancel, std::wstring& error,
                          std::size_t* failedJob = nullptr);

}  // namespace quorvel
