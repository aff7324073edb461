#include "app/sparky_thread.h"

#include <cstdio>

namespace zldr {

TSparkyThread::TSparkyThread() : thread_([this] { Execute(); }) {}

TSparkyThread::~TSparkyThread() {
    terminate();
    if (thread_.joinable()) thread_.join();
}

void TSparkyThread::terminate() {
    {
        MutexLock lock(mutex_);
        terminated_ = true;
    }
    cv_.notify_all();
}

int TSparkyThread::beeps() const {
    MutexLock lock(mutex_);
    return beeps_;
}

void TSparkyThread::Execute() {
    MutexLock lock(mutex_);
    if (terminated_) return;
    // A service has no speaker of its own; the beep is the terminal bell on stderr.
    std::fputc('\a', stderr);
    ++beeps_;
    // No message is ever sent to this thread: after its one beep it waits to be ended.
    lock.wait(cv_, [this]() REQUIRES(mutex_) { return terminated_; });
}

}  // namespace zldr
