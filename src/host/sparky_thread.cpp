#include "host/sparky_thread.h"

#include <chrono>
#include <cstdio>

namespace zldr {

TSparkyThread::TSparkyThread() : thread_([this] { Execute(); }) {}

TSparkyThread::~TSparkyThread() {
    terminate();
    if (thread_.joinable()) thread_.join();
}

void TSparkyThread::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    cv_.notify_all();
}

int TSparkyThread::beeps() const {
    std::lock_guard lock(mutex_);
    return beeps_;
}

void TSparkyThread::Execute() {
    std::unique_lock lock(mutex_);
    while (!terminated_) {
        // A service has no speaker of its own; the beep is the terminal bell on stderr.
        std::fputc('\a', stderr);
        ++beeps_;
        cv_.wait(lock, [this] { return terminated_; });
        if (terminated_) break;
        cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return terminated_; });
    }
}

}  // namespace zldr
