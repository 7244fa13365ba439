#include "util/thread_pool.h"

#include <algorithm>
#include <utility>

namespace quorvel {

ThreadPool::ThreadPool(std::size_t maxThreads) : max_(std::max<std::size_t>(maxThreads, 1)) {
    // No allocation where a thread is started.
    threads_.reserve(max_);
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::size_t ThreadPool::Threads() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadPool::Queue(Task& task) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(&task);
    ++task.group->unfinished_;
    if (queue_.size() > idle_ && threads_.size() < max_) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (...) {
            // Fewer threads: the tasks no thread takes run when their owner waits.
        }
    }
    wake_.notify_one();
}

void ThreadPool::Serve() noexcept {
    try {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            Task* task = queue_.front();
            queue_.pop_front();
            RunTask(*task, lock);
        }
    } catch (...) {
        // Only the locking itself could throw; nothing may leave a thread's entry.
    }
}

void ThreadPool::RunTask(Task& task, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr thrown;
    try {
        task.work();
    } catch (...) {
        thrown = std::current_exception();
    }
    lock.lock();
    TaskGroup& group = *task.group;
    if (thrown && !group.thrown_) group.thrown_ = thrown;
    if (--group.unfinished_ == 0) group.ended_.notify_all();
}

TaskGroup::~TaskGroup() {
    try {
        Wait();
    } catch (...) {
    }
}

void TaskGroup::Run(std::function<void()> work) {
    tasks_.push_back({std::move(work), this});
    try {
        pool_.Queue(tasks_.back());
    } catch (...) {
        tasks_.pop_back();
        throw;
    }
}

void TaskGroup::Wait() {
    std::unique_lock lock(pool_.mutex_);
    for (;;) {
        const auto waiting = std::find_if(pool_.queue_.begin(), pool_.queue_.end(),
                                          [this](const ThreadPool::Task* task) { return task->group == this; });
        if (waiting == pool_.queue_.end()) break;
        ThreadPool::Task* task = *waiting;
        pool_.queue_.erase(waiting);
        ThreadPool::RunTask(*task, lock);
    }
    ended_.wait(lock, [this] { return unfinished_ == 0; });
    const std::exception_ptr thrown = std::exchange(thrown_, nullptr);
    lock.unlock();
    tasks_.clear();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace quorvel
