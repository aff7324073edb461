#pragma once
// The service's companion thread: one beep at start, then it waits for a message that
// never comes, until it is asked to end.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zldr {

class TSparkyThread {
public:
    TSparkyThread();
    ~TSparkyThread();  // asks the loop to end and joins it
    void terminate();  // asks the loop to end, without waiting
    int beeps() const;

private:
    void Execute();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool terminated_ = false;
    int beeps_ = 0;
    std::thread thread_;
};

}  // namespace zldr
