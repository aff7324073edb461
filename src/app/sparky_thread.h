#pragma once
// The service's companion thread: one beep at start, then it waits for a message that
// never comes, until it is asked to end.

#include "base/thread_annotations.h"

#include <condition_variable>
#include <thread>

namespace zldr {

class TSparkyThread {
public:
    TSparkyThread();
    ~TSparkyThread();  // asks the loop to end and joins it
    void terminate() EXCLUDES(mutex_);  // asks the loop to end, without waiting
    int beeps() const EXCLUDES(mutex_);

private:
    void Execute() EXCLUDES(mutex_);

    mutable Mutex mutex_;
    std::condition_variable cv_;
    bool terminated_ GUARDED_BY(mutex_) = false;
    int beeps_ GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

}  // namespace zldr
