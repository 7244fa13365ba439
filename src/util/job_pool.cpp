#include "util/job_pool.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/exception_boundary.h"
#include "util/handles.h"

namespace quorvel {

namespace {

class JobPool {
public:
    JobPool(ThreadPool& pool, const JobPoolSetup& setup, const StopSignal& cancel)
        : setup_(setup), cancel_(cancel), workers_(pool) {}
    ~JobPool() { Shutdown(); }
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    JobPoolOutcome Run(std::wstring& error, std::size_t* failedJob);

private:
    void StartWorkers();
    void WorkerEntry() noexcept;
    void WorkerLoop();
    void Shutdown() noexcept;

    const JobPoolSetup& setup_;
    const StopSignal& cancel_;

    std::mutex mutex_;
    std::condition_variable jobQueued_;
    // Set by a worker as a job ends; the calling thread waits on it beside the caller's cancel.
    UniqueKernelHandle jobEnded_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::deque<std::size_t> queue_;
    std::vector<std::size_t> endedJobs_;  // not yet handed to onEnd
    std::size_t ended_ = 0;
    bool closing_ = false;
    bool allQueued_ = false;
    bool failed_ = false;
    std::size_t failedJob_ = 0;
    std::wstring failure_;
    std::exception_ptr thrown_;
    StopSignal stop_;
    std::size_t started_ = 0;
    // Last, so that its workers have ended before anything they use goes.
    TaskGroup workers_;
};

void JobPool::StartWorkers() {
    ThreadPool& pool = workers_.pool();
    const std::size_t wanted = std::clamp<std::size_t>(setup_.workers, 1, setup_.count);
    if (setup_.onEnd) endedJobs_.reserve(setup_.count);  // no allocation inside a worker
    for (std::size_t i = 0; i < wanted && i < pool.MaxThreads(); ++i) {
        workers_.Run([this] { WorkerEntry(); });
        ++started_;
    }
    // This thread only hands the jobs out: without a thread of the pool nothing would run them.
    // Workers the pool could not start in time leave the work to the others.
    if (pool.Threads() == 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no worker thread");
    }
}

void JobPool::WorkerEntry() noexcept {
    // Only the pool's own locking could throw here; nothing may leave a thread's entry.
    Unthrowing([this] { WorkerLoop(); });
}

void JobPool::WorkerLoop() {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Once every job is queued, a worker with none to take leaves, and its thread goes back
            // to the pool for other work of the run (the pieces of a big file still in flight).
            jobQueued_.wait(lock, [this] { return closing_ || allQueued_ || !queue_.empty(); });
            if (queue_.empty()) return;
            index = queue_.front();
            queue_.pop_front();
        }
        bool ok = false;
        bool wake = false;
        std::wstring message;
        std::exception_ptr thrown;
        if (!stop_.IsSet()) {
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
            if (!ok && !stop_.IsSet()) {
                failed_ = true;
                failedJob_ = index;
                failure_ = std::move(message);
                thrown_ = thrown;
                stop_.Set();
            }
            // The calling thread only has work at a job's end when it starts or reports jobs one by
            // one, or once the run is ending; otherwise each end would cost it a wake-up for nothing.
            wake = setup_.onStart || setup_.onEnd || stop_.IsSet() || ended_ == setup_.count;
        }
        if (wake) SetEvent(jobEnded_.get());
    }
}

void JobPool::Shutdown() noexcept {
    try {
        stop_.Set();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        jobQueued_.notify_all();
        // A worker the pool never got to runs here and finds the pool closing.
        workers_.Wait();
    } catch (...) {
    }
}

JobPoolOutcome JobPool::Run(std::wstring& error, std::size_t* failedJob) {
    if (!jobEnded_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
    StartWorkers();
    // Without start reports the queue takes everything at once and no worker ever waits for this thread.
    const std::size_t inFlightLimit = setup_.onStart ? started_ : setup_.count;
    const auto clockNow = [] { return std::chrono::steady_clock::now(); };
    auto nextTick = clockNow() + setup_.tickInterval;
    bool cancelled = false;
    std::size_t next = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    // Called with the lock held; a cancel seen first makes the run cancelled rather than failed.
    const auto stopped = [&] {
        if (!stop_.IsSet() && cancel_.IsSet()) {
            cancelled = true;
            stop_.Set();
        }
        return stop_.IsSet();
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
        if (next == setup_.count && !allQueued_) {
            allQueued_ = true;
            jobQueued_.notify_all();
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
        // A job's end, the caller's cancel or the next report, whichever comes first. Once stopped,
        // only the ends of the jobs still running matter (the cancel stays set).
        const HANDLE cancelSignal = stop_.IsSet() ? nullptr : cancel_.handle();
        lock.unlock();
        const auto longest = std::chrono::steady_clock::duration(std::chrono::hours(24));
        WaitForAny({jobEnded_.get(), cancelSignal}, setup_.onTick ? nextTick - now : longest);
        lock.lock();
    }
    lock.unlock();
    Shutdown();

    if (failed_) {
        if (thrown_) std::rethrow_exception(thrown_);
        error = failure_;
        if (failedJob != nullptr) *failedJob = failedJob_;
        return JobPoolOutcome::Failed;
    }
    return cancelled ? JobPoolOutcome::Cancelled : JobPoolOutcome::Done;
}

}  // namespace

JobPoolOutcome RunJobPool(ThreadPool& pool, const JobPoolSetup& setup, const StopSignal& cancel, std::wstring& error,
                          std::size_t* failedJob) {
    if (setup.count == 0) return JobPoolOutcome::Done;
    JobPool jobs(pool, setup, cancel);
    return jobs.Run(error, failedJob);
}

}  // namespace quorvel
