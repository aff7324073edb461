#include "protocol/keep_alive.h"

#include "protocol/exchange_context.h"

namespace zldr {

KeepAlive::KeepAlive(ExchangeContext& ctx, QString line, std::chrono::milliseconds period)
    : ctx_(ctx), line_(std::move(line)), period_(period), thread_([this] { run(); }) {}

KeepAlive::~KeepAlive() { stop(); }

void KeepAlive::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int KeepAlive::linesWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void KeepAlive::run() {
    std::unique_lock lock(mutex_);
    // The stop flag is checked at least this often while waiting for the next line.
    const auto slice = std::min(period_, std::chrono::milliseconds(100));
    while (!stopRequested_ && !ctx_.stopped()) {
        lock.unlock();
        try {
            ctx_.connection.writeLineNow(line_);
        } catch (...) {
            return;  // the terminal is gone: no more keep-alive lines
        }
        lock.lock();
        ++written_;
        const auto next = std::chrono::steady_clock::now() + period_;
        while (!stopRequested_ && !ctx_.stopped() && std::chrono::steady_clock::now() < next)
            wake_.wait_for(lock, slice);
    }
}

}  // namespace zldr
