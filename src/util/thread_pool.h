// A few threads that run the tasks their users hand them, started only as work comes and kept until
// the pool ends, which joins them. The update run owns two: one for its hashing and chunking, one
// for its transfers side by side; whatever its phases, files and ranges, a run never has more
// threads than the two bounds. The standard library only: the operator's tool builds it on Linux.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class TaskGroup;

class ThreadPool {
public:
    // Never more than `maxThreads` threads (at least one); none before the first task.
    explicit ThreadPool(std::size_t maxThreads);
    // Every TaskGroup of the pool must have ended. Joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t MaxThreads() const noexcept { return max_; }
    // Threads started so far; each stays until the pool ends.
    std::size_t Threads() const;

private:
    friend class TaskGroup;
    struct Task {
        std::function<void()> work;
        TaskGroup* group = nullptr;
    };

    void Queue(Task& task);
    void Serve() noexcept;
    // Runs `task` with `lock` (on the pool's mutex) let go meanwhile, then marks it ended in its
    // group, keeping the group's first exception.
    static void RunTask(Task& task, std::unique_lock<std::mutex>& lock);

    const std::size_t max_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task*> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool quit_ = false;
};

// The tasks one owner hands a pool and waits for. A task no thread has taken by the time its owner
// waits runs on the owner's thread, so the work gets done also while every thread of the pool is
// busy elsewhere, or when none could be started; a task that must not run that late looks at its
// owner's stop first.
class TaskGroup {
public:
    explicit TaskGroup(ThreadPool& pool) noexcept : pool_(pool) {}
    // Waits as Wait() does; an exception of a task is dropped.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    ThreadPool& pool() const noexcept { return pool_; }

    // Queues `work` for a thread of the pool, starting one when none is free and the bound allows.
    // Only from the owner's thread.
    void Run(std::function<void()> work);

    // Runs the tasks no thread has taken yet on this thread, then waits for the others. The first
    // exception a task threw leaves here once every task has ended. The group may take tasks again.
    void Wait();

private:
    friend class ThreadPool;

    ThreadPool& pool_;
    std::deque<ThreadPool::Task> tasks_;  // the owner's; a deque keeps queued tasks in place
    // Under the pool's mutex.
    std::size_t unfinished_ = 0;
    std::exception_ptr thrown_;
    std::condition_variable ended_;
};

}  // namespace quorvel
