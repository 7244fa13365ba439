#include "update/job_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

// How often the calling thread looks at the caller's cancel flag, which nobody signals.
constexpr std::chrono::milliseconds kCancelPoll{50};

class JobPool {
public:
    JobPool(const JobPoolSetup& setup, const std::atomic<bool>& cancel) : setup_(setup), cancel_(cancel) {}
    ~JobPool() { Shutdown(); }
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    JobPoolOutcome Run(std::wstring& error);

private:
    void StartWorkers();
    void WorkerEntry() noexcept;
    void WorkerLoop();
    void Shutdown() noexcept;

    const JobPoolSetup& setup_;
    const std::atomic<bool>& cancel_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable jobQueued_;
    std::condition_variable jobEnded_;
    std::deque<std::size_t> queue_;
    std::vector<std::size_t> endedJobs_;  // not yet handed to onEnd
    std::size_t ended_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::wstring failure_;
    std::exception_ptr thrown_;
    std::atomic<bool> stop_{false};
};

void JobPool::StartWorkers() {
    const std::size_t wanted = std::clamp<std::size_t>(setup_.workers, 1, setup_.count);
    threads_.reserve(wanted);
    if (setup_.onEnd) endedJobs_.reserve(setup_.count);  // no allocation inside a worker
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads_.emplace_back([this] { WorkerEntry(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for still finish the work.
            if (threads_.empty()) throw;
            break;
        }
    }
}

void JobPool::WorkerEntry() noexcept {
    try {
        WorkerLoop();
    } catch (...) {
        // Only the pool's own locking could get here; nothing may leave a thread's entry.
    }
}

void JobPool::WorkerLoop() {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobQueued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            index = queue_.front();
            queue_.pop_front();
        }
        bool ok = false;
        std::wstring message;
        std::exception_ptr thrown;
        if (!stop_.load()) {
            try {
                ok = setup_.job(index, stop_, message);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++ended_;
            if (setup_.onEnd) endedJobs_.push_back(index);  // room reserved up front
            // A job that ends after the stop was probably ended by it: the first failure's message stands.
            if (!ok && !stop_.load()) {
                failed_ = true;
                failure_ = std::move(message);
                thrown_ = thrown;
                stop_.store(true);
            }
        }
        jobEnded_.notify_all();
    }
}

void JobPool::Shutdown() noexcept {
    try {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
            closing_ = true;
        }
        jobQueued_.notify_all();
    } catch (...) {
        stop_.store(true);
    }
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

JobPoolOutcome JobPool::Run(std::wstring& error) {
    StartWorkers();
    // Without start reports the queue takes everything at once and no worker ever waits for this thread.
    const std::size_t inFlightLimit = setup_.onStart ? threads_.size() : setup_.count;
    const auto clockNow = [] { return std::chrono::steady_clock::now(); };
    auto nextTick = clockNow() + setup_.tickInterval;
    bool cancelled = false;
    std::size_t next = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    // Called with the lock held; a cancel seen first makes the run cancelled rather than failed.
    const auto stopped = [&] {
        if (!stop_.load() && cancel_.load()) {
            cancelled = true;
            stop_.store(true);
        }
        return stop_.load();
    };
    for (;;) {
        while (!stopped() && next < setup_.count && next - ended_ < inFlightLimit) {
            if (setup_.onStart) {
                lock.unlock();
                setup_.onStart(next);
                lock.lock();
                // The report may have been the caller's moment to cancel. The job then ends unrun.
                if (stopped()) {
                    ++ended_;
                    if (setup_.onEnd) endedJobs_.push_back(next);
                    ++next;
                    break;
                }
            }
            queue_.push_back(next++);
            jobQueued_.notify_one();
        }
        if (!endedJobs_.empty()) {
            const std::vector<std::size_t> ended(endedJobs_.begin(), endedJobs_.end());
            endedJobs_.clear();  // keeps its room, so workers never allocate
            lock.unlock();
            for (const std::size_t index : ended) setup_.onEnd(index);
            lock.lock();
            continue;
        }
        if (ended_ == next && (stopped() || next == setup_.count)) break;

        const auto now = clockNow();
        if (setup_.onTick && now >= nextTick) {
            lock.unlock();
            setup_.onTick();
            lock.lock();
            nextTick = now + setup_.tickInterval;
            continue;
        }
        auto wakeAt = now + kCancelPoll;
        if (setup_.onTick) wakeAt = std::min(wakeAt, nextTick);
        jobEnded_.wait_until(lock, wakeAt);
    }
    lock.unlock();
    Shutdown();

    if (failed_) {
        if (thrown_) std::rethrow_exception(thrown_);
        error = failure_;
        return JobPoolOutcome::Failed;
    }
    return cancelled ? JobPoolOutcome::Cancelled : JobPoolOutcome::Done;
}

}  // namespace

JobPoolOutcome RunJobPool(const JobPoolSetup& setup, const std::atomic<bool>& cancel, std::wstring& error) {
    if (setup.count == 0) return JobPoolOutcome::Done;
    JobPool pool(setup, cancel);
    return pool.Run(error);
}

}  // namespace quorvel
