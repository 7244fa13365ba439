// The job runner of the update run's phases on a thread pool, with jobs that only record what
// happened to them.
#include "util/job_pool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_for.h"
#include "util/stop_signal.h"
#include "util/thread_pool.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Waits, bounded, for a condition that other threads make true.
template <class Predicate>
bool WaitFor(Predicate ready, std::chrono::milliseconds limit = 10s) {
    return test::WaitFor(ready, limit, 1ms);
}

// What the jobs of one pool run saw, shared by all threads.
struct Record {
    std::mutex mutex;
    std::vector<std::size_t> started;  // onStart order
    std::vector<int> runs;             // times each job ran
    std::vector<bool> sawStop;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<int> ended{0};

    explicit Record(std::size_t count) : runs(count, 0), sawStop(count, false) {}

    void Enter(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        ++runs[index];
        const int now = ++inFlight;
        if (now > mostInFlight) mostInFlight = now;
    }
    void Leave(std::size_t index, const StopSignal& stop) {
        std::lock_guard<std::mutex> lock(mutex);
        sawStop[index] = stop.IsSet();
        --inFlight;
        ++ended;
    }
};

TEST(JobPool, StartsJobsInOrderAndKeepsAtMostTheWorkersInFlight) {
    for (const std::size_t workers : {1u, 3u, 8u}) {
        constexpr std::size_t kCount = 24;
        Record record(kCount);
        const std::thread::id caller = std::this_thread::get_id();
        bool startsOnCaller = true;
        JobPoolSetup setup;
        setup.count = kCount;
        setup.workers = workers;
        setup.onStart = [&](std::size_t index) {
            startsOnCaller = startsOnCaller && std::this_thread::get_id() == caller;
            record.started.push_back(index);
        };
        setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
            record.Enter(index);
            // The first jobs hold on until the pool is full, so the limit is really reached.
            if (index < workers) WaitFor([&] { return record.mostInFlight.load() >= static_cast<int>(workers); }, 5s);
            record.Leave(index, stop);
            return true;
        };
        const StopSignal cancel;
        std::wstring error = L"untouched";
        ThreadPool pool(workers);

        EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done) << workers;
        EXPECT_EQ(error, L"untouched");
        EXPECT_TRUE(startsOnCaller);
        std::vector<std::size_t> inOrder(kCount);
        for (std::size_t i = 0; i < kCount; ++i) inOrder[i] = i;
        EXPECT_EQ(record.started, inOrder) << workers;
        EXPECT_EQ(record.runs, std::vector<int>(kCount, 1)) << workers;
        EXPECT_EQ(record.mostInFlight.load(), static_cast<int>(workers));
        EXPECT_EQ(record.inFlight.load(), 0);
    }
}

// The run's pool bounds the phase: more workers asked for than it has threads run on its threads
// only, and the next phase on the same pool starts no thread of its own.
TEST(JobPool, RunsOnThePoolsThreadsOnlyPhaseAfterPhase) {
    ThreadPool pool(2);
    std::set<DWORD> firstThreads;
    for (const bool first : {true, false}) {
        constexpr std::size_t kCount = 16;
        Record record(kCount);
        std::mutex mutex;
        std::set<DWORD> threads;
        JobPoolSetup setup;
        setup.count = kCount;
        setup.workers = 6;
        setup.onStart = [](std::size_t) {};
        setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
            record.Enter(index);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(GetCurrentThreadId());
            }
            if (index < 2) WaitFor([&] { return record.mostInFlight.load() >= 2; }, 5s);
            record.Leave(index, stop);
            return true;
        };
        const StopSignal cancel;
        std::wstring error;
        EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done);
        EXPECT_EQ(record.runs, std::vector<int>(kCount, 1));
        EXPECT_EQ(record.mostInFlight.load(), 2);
        EXPECT_EQ(threads.count(GetCurrentThreadId()), 0u) << "the calling thread only hands jobs out";
        EXPECT_EQ(pool.Threads(), 2u);
        if (first) {
            firstThreads = threads;
        } else {
            EXPECT_EQ(threads, firstThreads);
        }
    }
}

// Once every job is handed out, the workers left without one give their threads back: a job still
// running gets them for work of its own on the same pool (a big file's further pieces).
TEST(JobPool, WorkersWithNoJobLeftGiveTheirThreadsToTheJobsStillRunning) {
    for (const bool withReports : {true, false}) {
        SCOPED_TRACE(withReports ? "start reports" : "no reports");
        constexpr std::size_t kWorkers = 3;
        ThreadPool pool(kWorkers);
        std::atomic<int> quickEnded{0};
        std::atomic<int> helping{0};
        bool helpersRanAlongside = false;
        JobPoolSetup setup;
        setup.count = kWorkers;
        setup.workers = kWorkers;
        if (withReports) setup.onStart = [](std::size_t) {};
        setup.job = [&](std::size_t index, const StopSignal&, std::wstring&) {
            if (index != 0) {
                ++quickEnded;
                return true;
            }
            WaitFor([&] { return quickEnded.load() == static_cast<int>(kWorkers) - 1; });
            TaskGroup helpers(pool);
            for (std::size_t i = 1; i < kWorkers; ++i) {
                helpers.Run([&] {
                    ++helping;
                    WaitFor([&] { return helping.load() == static_cast<int>(kWorkers) - 1; });
                });
            }
            // Before this job waits for them: run by threads of the pool, not by itself.
            helpersRanAlongside = WaitFor([&] { return helping.load() == static_cast<int>(kWorkers) - 1; }, 5s);
            helpers.Wait();
            return true;
        };
        const StopSignal cancel;
        std::wstring error;
        EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done);
        EXPECT_TRUE(helpersRanAlongside);
        EXPECT_EQ(pool.Threads(), kWorkers);
    }
}

TEST(JobPool, WithoutStartReportsEveryJobRunsOnceOnAllWorkers) {
    constexpr std::size_t kCount = 200;
    Record record(kCount);
    JobPoolSetup setup;
    setup.count = kCount;
    setup.workers = 4;
    setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
        record.Enter(index);
        if (index < 4) WaitFor([&] { return record.mostInFlight.load() >= 4; }, 5s);
        record.Leave(index, stop);
        return true;
    };
    const StopSignal cancel;
    std::wstring error;
    ThreadPool pool(4);
    EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done);
    EXPECT_EQ(record.runs, std::vector<int>(kCount, 1));
    EXPECT_EQ(record.mostInFlight.load(), 4);
}

// Job 5 fails once the jobs after it are in flight; those wait until the pool tells them to stop
// and then fail too, which must not count.
TEST(JobPool, TheFirstFailureStopsTheJobsInFlightAndStartsNoMore) {
    constexpr std::size_t kCount = 40;
    constexpr std::size_t kWorkers = 4;
    Record record(kCount);
    JobPoolSetup setup;
    setup.count = kCount;
    setup.workers = kWorkers;
    setup.onStart = [&](std::size_t index) { record.started.push_back(index); };
    // Every started job ends once, skipped or not, and the news comes to the calling thread.
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> endings(kCount, 0);
    bool endsOnCaller = true;
    setup.onEnd = [&](std::size_t index) {
        endsOnCaller = endsOnCaller && std::this_thread::get_id() == caller;
        ++endings[index];
    };
    setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring& error) {
        record.Enter(index);
        bool ok = true;
        if (index == 5) {
            WaitFor([&] { return record.mostInFlight.load() >= static_cast<int>(kWorkers); }, 5s);
            error = L"falhou 5";
            ok = false;
        } else if (index > 5) {
            stop.WaitFor(10s);
            error = L"parou " + std::to_wstring(index);
            ok = false;
        }
        record.Leave(index, stop);
        return ok;
    };
    const StopSignal cancel;
    std::wstring error;
    ThreadPool pool(kWorkers);

    EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Failed);
    EXPECT_EQ(error, L"falhou 5");
    EXPECT_EQ(record.inFlight.load(), 0) << "every job has ended when the pool returns";
    ASSERT_LE(record.started.size(), 5 + kWorkers) << "no job starts once one has failed";
    for (std::size_t i = 0; i < record.started.size(); ++i) {
        EXPECT_EQ(record.started[i], i);
        // A job queued just before the stop may never run at all; one that ran was ended by it.
        if (i > 5) {
            EXPECT_TRUE(record.runs[i] == 0 || record.sawStop[i]) << i;
        }
    }
    for (std::size_t i = record.started.size(); i < kCount; ++i) EXPECT_EQ(record.runs[i], 0) << i;
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(endings[i], i < record.started.size() ? 1 : 0) << i;
    EXPECT_TRUE(endsOnCaller);
}

TEST(JobPool, TheCallersCancelStopsTheJobsInFlightAndLeavesTheErrorAlone) {
    constexpr std::size_t kCount = 30;
    Record record(kCount);
    StopSignal cancel;
    JobPoolSetup setup;
    setup.count = kCount;
    setup.workers = 3;
    setup.onStart = [&](std::size_t index) { record.started.push_back(index); };
    setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
        record.Enter(index);
        if (index == 2) cancel.Set();
        // The pool passes the caller's cancel on to the jobs as their stop.
        const bool stopped = stop.WaitFor(10s);
        record.Leave(index, stop);
        return !stopped;
    };
    std::wstring error = L"untouched";
    ThreadPool pool(3);

    EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Cancelled);
    EXPECT_EQ(error, L"untouched");
    EXPECT_EQ(record.inFlight.load(), 0);
    EXPECT_LE(record.started.size(), 3u);
    for (std::size_t i = 0; i < record.started.size(); ++i) {
        EXPECT_TRUE(record.runs[i] == 0 || record.sawStop[i]) << i;
    }
}

// Without start or end reports (the check phase's use) the calling thread is woken only when the
// run is ending; a failure or a cancel must still end it while the other jobs are in flight.
TEST(JobPool, WithoutReportsAFailureOrACancelStillEndsTheRun) {
    struct Case {
        const char* name;
        bool cancel;  // else job 7 fails
    };
    for (const Case c : {Case{"failure", false}, Case{"cancel", true}}) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kCount = 100;
        Record record(kCount);
        StopSignal cancel;
        JobPoolSetup setup;
        setup.count = kCount;
        setup.workers = 4;
        setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring& error) {
            record.Enter(index);
            bool ok = true;
            if (index == 7) {
                if (c.cancel) {
                    cancel.Set();
                    ok = !stop.WaitFor(10s);
                } else {
                    error = L"falhou 7";
                    ok = false;
                }
            } else if (index > 7) {
                ok = !stop.WaitFor(10s);
            }
            record.Leave(index, stop);
            return ok;
        };
        std::wstring error = L"untouched";
        std::atomic<bool> finished{false};
        JobPoolOutcome outcome = JobPoolOutcome::Done;
        ThreadPool pool(4);
        std::thread runner([&] {
            outcome = RunJobPool(pool, setup, cancel, error);
            finished = true;
        });
        const bool ended = WaitFor([&] { return finished.load(); }, 5s);
        if (!ended) cancel.Set();  // lets a pool that missed the end return, so the test can finish
        runner.join();
        ASSERT_TRUE(ended) << "the run did not end on its own";
        EXPECT_EQ(outcome, c.cancel ? JobPoolOutcome::Cancelled : JobPoolOutcome::Failed);
        EXPECT_EQ(error, c.cancel ? L"untouched" : L"falhou 7");
        EXPECT_EQ(record.inFlight.load(), 0);
    }
}

struct ThrowCase {
    const char* name;
    bool fromJob;  // else from onStart
};

TEST(JobPool, AnExceptionLeavesOnlyAfterEveryWorkerHasEnded) {
    for (const ThrowCase c : {ThrowCase{"job", true}, ThrowCase{"onStart", false}}) {
        constexpr std::size_t kCount = 10;
        Record record(kCount);
        JobPoolSetup setup;
        setup.count = kCount;
        setup.workers = 3;
        setup.onStart = [&](std::size_t index) {
            if (!c.fromJob && index == 2) throw std::runtime_error("start");
            record.started.push_back(index);
        };
        setup.job = [&](std::size_t index, const StopSignal& stop, std::wstring&) {
            record.Enter(index);
            if (c.fromJob && index == 1) {
                record.Leave(index, stop);
                throw std::runtime_error("job");
            }
            stop.WaitFor(10s);
            std::this_thread::sleep_for(20ms);  // still busy for a moment after the stop
            record.Leave(index, stop);
            return false;
        };
        const StopSignal cancel;
        std::wstring error;
        ThreadPool pool(3);
        EXPECT_THROW(RunJobPool(pool, setup, cancel, error), std::runtime_error) << c.name;
        EXPECT_EQ(record.inFlight.load(), 0) << c.name;
        int ran = 0;
        for (const int runs : record.runs) ran += runs;
        EXPECT_EQ(record.ended.load(), ran) << c.name;
    }
}

TEST(JobPool, TicksOnTheCallingThreadWhileAJobRuns) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    bool onCaller = true;
    JobPoolSetup setup;
    setup.count = 1;
    setup.workers = 2;
    setup.tickInterval = 20ms;
    setup.onTick = [&] {
        onCaller = onCaller && std::this_thread::get_id() == caller;
        ++ticks;
    };
    // Ends after the caller has ticked a few times, however slow the machine.
    setup.job = [&](std::size_t, const StopSignal&, std::wstring&) {
        return WaitFor([&] { return ticks.load() >= 3; });
    };
    const StopSignal cancel;
    std::wstring error;
    ThreadPool pool(2);
    EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done);
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(onCaller);
}

TEST(JobPool, NoJobsMeansDoneAtOnce) {
    JobPoolSetup setup;
    setup.job = [](std::size_t, const StopSignal&, std::wstring&) { return false; };
    StopSignal cancel;
    cancel.Set();
    std::wstring error;
    ThreadPool pool(1);
    EXPECT_EQ(RunJobPool(pool, setup, cancel, error), JobPoolOutcome::Done);
    EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace quorvel
