// The update run's thread pool: threads started as work comes and never more than the bound, tasks
// that no thread takes done by their owner, and every thread ended with the pool.
#include "util/thread_pool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_for.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The threads that ran a group's tasks, and how many ran at once at most.
struct Seen {
    std::mutex mutex;
    std::set<DWORD> threads;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<int> ended{0};

    void Enter() {
        {
            const std::lock_guard lock(mutex);
            threads.insert(GetCurrentThreadId());
        }
        const int now = ++inFlight;
        int most = mostInFlight.load();
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
    }
    void Leave() {
        --inFlight;
        ++ended;
    }
};

TEST(ThreadPool, StartsThreadsAsWorkComesNeverMoreThanItsBoundAndKeepsThemForTheNextGroup) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.MaxThreads(), 3u);
    EXPECT_EQ(pool.Threads(), 0u);

    Seen first;
    {
        TaskGroup group(pool);
        for (int i = 0; i < 12; ++i) {
            group.Run([&] {
                first.Enter();
                // The first tasks hold on until the pool is full, so the bound is really reached.
                test::WaitFor([&] { return first.mostInFlight.load() >= 3; }, 5s, 1ms);
                first.Leave();
            });
        }
        // Left to the pool alone: waiting, this thread would take the tasks no thread has taken.
        EXPECT_TRUE(test::WaitFor([&] { return first.ended.load() == 12; }, 10s, 1ms));
        group.Wait();
    }
    EXPECT_EQ(first.ended.load(), 12);
    EXPECT_EQ(first.mostInFlight.load(), 3);
    EXPECT_EQ(first.threads.size(), 3u);
    EXPECT_EQ(first.threads.count(GetCurrentThreadId()), 0u);
    EXPECT_EQ(pool.Threads(), 3u);

    Seen second;
    TaskGroup again(pool);
    for (int i = 0; i < 6; ++i) {
        again.Run([&] {
            second.Enter();
            second.Leave();
        });
    }
    again.Wait();
    EXPECT_EQ(second.ended.load(), 6);
    EXPECT_EQ(pool.Threads(), 3u) << "a later group starts no thread of its own";
    second.threads.erase(GetCurrentThreadId());
    for (const DWORD thread : second.threads) EXPECT_EQ(first.threads.count(thread), 1u) << thread;
}

// As a patch's digest or second range: the pool's only thread is busy elsewhere, so the owner does
// the work itself when it waits, also when it waits from a task of the same pool.
TEST(TaskGroup, ATaskNoThreadTookRunsOnItsOwnerWhenItWaits) {
    ThreadPool pool(1);
    StopSignal release;
    std::atomic<bool> busy{false};
    TaskGroup elsewhere(pool);
    elsewhere.Run([&] {
        busy = true;
        release.WaitFor(30s);
    });
    ASSERT_TRUE(test::WaitFor([&] { return busy.load(); }, 10s, 1ms));

    DWORD ranOn = 0;
    TaskGroup owner(pool);
    owner.Run([&] { ranOn = GetCurrentThreadId(); });
    owner.Wait();
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    release.Set();
    elsewhere.Wait();

    // Now the pool's thread waits on a group of its own inside a task.
    std::atomic<DWORD> outerOn{0};
    DWORD innerOn = 0;
    TaskGroup outer(pool);
    outer.Run([&] {
        outerOn = GetCurrentThreadId();
        TaskGroup inner(pool);
        inner.Run([&] { innerOn = GetCurrentThreadId(); });
        inner.Wait();
    });
    ASSERT_TRUE(test::WaitFor([&] { return outerOn.load() != 0; }, 10s, 1ms));
    outer.Wait();
    EXPECT_NE(outerOn.load(), GetCurrentThreadId());
    EXPECT_EQ(innerOn, outerOn.load());
    EXPECT_EQ(pool.Threads(), 1u);
}

TEST(TaskGroup, TheFirstExceptionOfATaskLeavesWaitOnceEveryTaskHasEnded) {
    ThreadPool pool(3);
    Seen seen;
    TaskGroup group(pool);
    group.Run([&] {
        seen.Enter();
        seen.Leave();
        throw std::runtime_error("first");
    });
    for (int i = 0; i < 4; ++i) {
        group.Run([&] {
            seen.Enter();
            std::this_thread::sleep_for(20ms);  // still busy for a moment after the throw
            seen.Leave();
        });
    }
    EXPECT_THROW(group.Wait(), std::runtime_error);
    EXPECT_EQ(seen.ended.load(), 5);
    EXPECT_EQ(seen.inFlight.load(), 0);
    // Taken once: the group starts clean.
    group.Run([] {});
    EXPECT_NO_THROW(group.Wait());
}

TEST(ThreadPool, EveryThreadHasEndedWhenThePoolIsGone) {
    std::vector<UniqueKernelHandle> threads;
    std::mutex mutex;
    {
        ThreadPool pool(4);
        TaskGroup group(pool);
        std::atomic<int> arrived{0};
        for (int i = 0; i < 4; ++i) {
            group.Run([&] {
                {
                    const std::lock_guard lock(mutex);
                    threads.emplace_back(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
                }
                ++arrived;
                test::WaitFor([&] { return arrived.load() >= 4; }, 5s, 1ms);
            });
        }
        // Each task on a thread of its own, none left for this thread to take.
        ASSERT_TRUE(test::WaitFor([&] { return arrived.load() >= 4; }, 10s, 1ms));
        group.Wait();
        EXPECT_EQ(pool.Threads(), 4u);
    }
    ASSERT_EQ(threads.size(), 4u);
    for (const UniqueKernelHandle& thread : threads) {
        ASSERT_TRUE(thread);
        EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

}  // namespace
}  // namespace quorvel
