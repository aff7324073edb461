#pragma once
// Keep-alive lines while a long statement runs: the line at once, on the exchange's own
// thread before the statement starts, then every period from a writer thread, on the
// exchange's connection. Lines go through the connection's write lock, so they never
// split another line. The writer stops on the first failed write, when the server stops,
// and when stop() is called (the result is ready); stop() returns only once the writer
// has ended, so the result lines always come after the last keep-alive line.

#include "base/thread_annotations.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace zldr {

class ExchangeContext;

class KeepAlive {
public:
    KeepAlive(ExchangeContext& ctx, QString line, std::chrono::milliseconds period = std::chrono::milliseconds(2000));
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    void stop() EXCLUDES(mutex_);
    int linesWritten() const EXCLUDES(mutex_);

private:
    // False when the write failed: the terminal is gone.
    bool writeLine() EXCLUDES(mutex_);
    void run() EXCLUDES(mutex_);

    ExchangeContext& ctx_;
    const QString line_;
    const std::chrono::milliseconds period_;
    mutable Mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ GUARDED_BY(mutex_) = false;
    int written_ GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

}  // namespace zldr
