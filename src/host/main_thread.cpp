/*
 * Hands a function to the thread that owns the hub and blocks the caller until it has run or the
 * hub closes. call() queues a job and posts drain(), which runs jobs in order and wakes the
 * waiters; close() empties the queue and releases them. One mutex guards the queue, the open flag
 * and the done flags.
 */
#include "host/main_thread.h"

#include <QThread>

namespace zldr {

MainThreadHub::MainThreadHub() = default;

MainThreadHub::~MainThreadHub() { close(); }

bool MainThreadHub::call(const std::function<void()>& fn) {
    // Waiting here would block the event loop that has to run drain(), so fn runs directly.
    if (QThread::currentThread() == thread()) {
        if (!isOpen()) return false;
        fn();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->fn = fn;
    std::unique_lock lock(mutex_);
    if (!open_) return false;
    queue_.push_back(job);
    QMetaObject::invokeMethod(this, &MainThreadHub::drain, Qt::QueuedConnection);
    cv_.wait(lock, [&] { return job->done || !open_; });
    return job->done;
}

void MainThreadHub::drain() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(mutex_);
            if (!open_ || queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        // Errors of a notice stay with the notice.
        try {
            job->fn();
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            job->done = true;
        }
        cv_.notify_all();
    }
}

void MainThreadHub::close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        queue_.clear();
    }
    cv_.notify_all();
}

bool MainThreadHub::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace zldr
