#include "protocol/keep_alive.h"

#include "protocol/exchange_context.h"

namespace zldr {

KeepAlive::KeepAlive(ExchangeContext& ctx, QString line, std::chrono::milliseconds period)
    : ctx_(ctx), line_(std::move(line)), period_(period) {
    // The first line is written here, so that it precedes the statement's result however
    // quickly that comes.
    if (ctx_.stopped() || !writeLine()) return;
    thread_ = std::thread([this] { run(); });
}

KeepAlive::~KeepAlive() { stop(); }

void KeepAlive::stop() {
    {
        MutexLock lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int KeepAlive::linesWritten() const {
    MutexLock lock(mutex_);
    return written_;
}

bool KeepAlive::writeLine() {
    try {
        ctx_.connection.writeLineNow(line_);
    } catch (const std::exception&) {
        return false;
    }
    MutexLock lock(mutex_);
    ++written_;
    return true;
}

void KeepAlive::run() {
    // The stop flag of the server is checked at least this often while waiting.
    const auto slice = std::min(period_, std::chrono::milliseconds(100));
    for (;;) {
        const auto next = std::chrono::steady_clock::now() + period_;
        {
            MutexLock lock(mutex_);
            while (!stopRequested_ && !ctx_.stopped() && std::chrono::steady_clock::now() < next)
                lock.waitFor(wake_, slice, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopRequested_; });
            if (stopRequested_ || ctx_.stopped()) return;
        }
        if (!writeLine()) return;
    }
}

}  // namespace zldr
