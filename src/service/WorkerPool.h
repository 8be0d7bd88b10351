// Threads for work that blocks (a bcrypt, a device poll), started as the work needs them up to a
// bound, so that idle workers cost nothing and a burst beyond the bound queues instead of
// starting a thread each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads);
    // Drops the jobs still queued and waits for the running ones: nothing a job refers to may go
    // before the pool.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // From any thread.
    void enqueue(std::function<void()> job);

    size_t threads() const;

private:
    void work();

    const size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
