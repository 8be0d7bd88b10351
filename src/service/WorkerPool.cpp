/*
 * Runs queued jobs on threads started on demand and kept until the pool is destroyed. One mutex
 * guards the queue, the thread list, the idle count and the stop flag.
 */
#include "service/WorkerPool.h"

WorkerPool::WorkerPool(size_t maxThreads)
    : maxThreads_(maxThreads)
{
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    // Joining happens outside the lock, because workers need it to see stopping_.
    ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

// The waiting thread is woken after the lock is let go: woken under it, it would only wait again
// for the lock.
void WorkerPool::enqueue(std::function<void()> job)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // With one idle worker and two queued jobs, 2 > 1 starts a thread, if the bound allows.
        if (jobs_.size() > idle_ && threads_.size() < maxThreads_)
            threads_.emplace_back([this] { work(); });
        else
            wake = idle_ > 0;
    }
    if (wake)
        ready_.notify_one();
}

size_t WorkerPool::threads() const
{
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::work()
{
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_)
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked, so a job may itself call enqueue().
        lock.unlock();
        job();
        lock.lock();
    }
}
