#include "protocol/command_stats.h"

#include "base/thread_annotations.h"
#include "protocol/dispatch.h"

#include <array>
#include <chrono>

namespace zldr {

namespace {

constexpr int kRows = 25;  // rows are numbered from 1
constexpr int kSeconds = 60;

// Per family a ring of one-second buckets: a bucket is reused once its second is over a
// minute old, so the last minute is the sum of the buckets of the last 60 seconds.
struct Family {
    std::int64_t total = 0;
    std::array<std::int64_t, kSeconds> second{};
    std::array<std::int64_t, kSeconds> count{};
};

struct Counters {
    Mutex mutex;  // held for a few instructions
    std::array<Family, kRows> families GUARDED_BY(mutex);
    std::vector<QString> names GUARDED_BY(mutex);  // by row number; index 0 unused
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

void CountFamiliesOf(const CommandTable& table) {
    std::vector<QString> names(1);
    for (const CommandRow& row : table.rows())
        if (row.number > 0 && row.number < kRows) names.push_back(row.name);
    Counters& c = counters();
    MutexLock lock(c.mutex);
    c.names = std::move(names);
}

void CountCommand(int rowNumber) {
    if (rowNumber <= 0 || rowNumber >= kRows) return;
    Counters& c = counters();
    const std::int64_t now = nowSeconds();
    const std::size_t slot = std::size_t(now % kSeconds);
    MutexLock lock(c.mutex);
    Family& f = c.families[std::size_t(rowNumber)];
    ++f.total;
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
    MutexLock lock(c.mutex);
    for (std::size_t row = 1; row < c.names.size(); ++row) {
        const Family& f = c.families[row];
        FamilyCount fc{c.names[row], f.total, 0};
        for (int i = 0; i < kSeconds; ++i)
            if (now - f.second[std::size_t(i)] < kSeconds) fc.lastMinute += f.count[std::size_t(i)];
        out.push_back(fc);
    }
    return out;
}

}  // namespace zldr
