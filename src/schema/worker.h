#pragma once
// The schema worker: one background thread that every 10 seconds brings the schema up
// to date and reports whether the database answered.

#include "schema/executor.h"
#include "schema/runner.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zldr::schema {

struct WorkerNotices {
    LogFn log;    // a whole log line; LogNotice when empty
    LogFn state;  // "YES" / "NO"; DatabaseStateNotice when empty
};

class SchemaWorker {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    SchemaWorker(std::unique_ptr<StatementExecutor> executor, Schedule schedule, WorkerNotices notices = {});

    // One cycle: log "BEGIN_Test_Connect", open the connection in the first cycle, run the
    // schedule, roll back what is still open, report "YES" or "NO", log "END_Test_Connect".
    void runCycle();
    // Cycles for ever, pausing between them.
    [[noreturn]] void run();
    // n cycles with their pauses (what run() does, bounded).
    void runCycles(int n);

    void setPeriod(std::chrono::milliseconds period) { period_ = period; }
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    StatementExecutor& executor() { return *executor_; }
    const GroupRunner& runner() const { return runner_; }

private:
    void pause();
    void logError(const QString& step, const QString& message);

    std::unique_ptr<StatementExecutor> executor_;
    WorkerNotices notices_;
    GroupRunner runner_;
    bool connectionGiven_ = false;
    std::chrono::milliseconds period_{10000};
    Sleeper sleeper_;
};

// The last cycle a worker of this process finished, for the status page.
struct SchemaCycleReport {
    QDateTime finishedAt;
    bool reachable = false;  // the cycle reported "YES"
    std::int64_t durationMs = 0;
    std::int64_t cycles = 0;  // cycles finished since start
};
std::optional<SchemaCycleReport> LastSchemaCycle();

// Started once by start-up: waits for the log window and the connection settings, takes
// the connection info once and runs the main schedule for the life of the process.
void StartSchemaWorker();

}  // namespace zldr::schema
