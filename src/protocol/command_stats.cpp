#include "protocol/command_stats.h"

#include "protocol/dispatch.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace zldr {

namespace {

constexpr int kRows = 25;  // rows are numbered from 1
constexpr int kSeconds = 60;

// Per family a ring of one-second buckets: a bucket is reused once its second is over a
// minute old, so the last minute is the sum of the buckets of the last 60 seconds.
struct Family {
    std::atomic<std::int64_t> total{0};
    std::array<std::int64_t, kSeconds> second{};
    std::array<std::int64_t, kSeconds> count{};
};

struct Counters {
    std::mutex mutex;  // guards the rings; held for a few instructions
    std::array<Family, kRows> families;
};

Counters& counters() {
    static Counters c;
    return c;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CountCommand(int rowNumber) {
    if (rowNumber <= 0 || rowNumber >= kRows) return;
    Counters& c = counters();
    Family& f = c.families[std::size_t(rowNumber)];
    f.total.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t now = nowSeconds();
    const std::size_t slot = std::size_t(now % kSeconds);
    std::lock_guard lock(c.mutex);
    if (f.second[slot] != now) {
        f.second[slot] = now;
        f.count[slot] = 0;
    }
    ++f.count[slot];
}

std::vector<FamilyCount> CommandCounts() {
    Counters& c = counters();
    const std::int64_t now = nowSeconds();
    std::vector<FamilyCount> out;
    for (const DispatchRow& row : DispatchTable()) {
        if (row.number <= 0 || row.number >= kRows) continue;
        Family& f = c.families[std::size_t(row.number)];
        FamilyCount fc{row.handlerKey, f.total.load(std::memory_order_relaxed), 0};
        std::lock_guard lock(c.mutex);
        for (int i = 0; i < kSeconds; ++i)
            if (now - f.second[std::size_t(i)] < kSeconds) fc.lastMinute += f.count[std::size_t(i)];
        out.push_back(fc);
    }
    return out;
}

}  // namespace zldr
