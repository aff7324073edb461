#pragma once
// The schema worker: one background thread that every 10 seconds brings the schema up
// to date and reports whether the database answered.

#include "base/thread_annotations.h"
#include "schema/cycle_lock.h"
#include "schema/executor.h"
#include "schema/runner.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <thread>

namespace zldr::schema {

// A cycle the worker finished.
struct SchemaCycleReport {
    QDateTime finishedAt;
    bool reachable = false;  // the cycle reported "YES"
    std::int64_t durationMs = 0;
    std::int64_t cycles = 0;  // cycles finished by this worker
};

struct WorkerNotices {
    LogFn log;    // a whole log line; LogNotice when empty
    LogFn state;  // "YES" / "NO"; DatabaseStateNotice when empty
    // A probe's line for a table or column that is not there yet; log when empty and log
    // is given, else LogNotice as a probe miss.
    LogFn probeMiss = {};
    // After every finished cycle.
    std::function<void(const SchemaCycleReport&)> cycleFinished = {};
};

// Logged once, before the first probe miss, when the very first probe of the worker
// missed: the database holds none of the server's tables yet and is being built, so the
// "Ошибка обновления" lines that follow are its probes, not failures.
inline const char* const kCreatingSchemaText =
    "Создание схемы базы данных … (новая база: проверки ещё не созданных таблиц пишутся как «Ошибка обновления»)";

class SchemaWorker {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds kPeriod{10000};

    SchemaWorker(std::unique_ptr<StatementExecutor> executor, Schedule schedule, WorkerNotices notices = {});

    // One cycle: log "BEGIN_Test_Connect", open the connection in the first cycle, run the
    // schedule, roll back what is still open, report "YES" or "NO", log "END_Test_Connect".
    // A stop request ends the cycle before its next statement, with nothing more logged
    // or reported.
    void runCycle(std::stop_token stop = {});
    // Cycles with their pauses until a stop is requested; the stop ends a pause at once.
    void run(std::stop_token stop);
    // n cycles with their pauses (what run() does, bounded).
    void runCycles(int n);

    // Replaces the pause between cycles (tests).
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // The lock each cycle holds while it runs the schedule; without one (the default),
    // cycles take no lock. A cycle that cannot have it in time skips the schedule, says so
    // in the log, and reports the database state from a ping: "YES" only when this worker
    // has run the whole schedule before (the other server keeps the schema meanwhile).
    void setCycleLock(std::unique_ptr<CycleLock> lock) { lock_ = std::move(lock); }

    StatementExecutor& executor() { return *executor_; }
    const GroupRunner& runner() const { return runner_; }

private:
    static WorkerNotices withDefaults(WorkerNotices notices);
    void pause(std::stop_token stop);
    void logError(const QString& step, const QString& message);
    void probeMissed(const QString& line);

    std::unique_ptr<StatementExecutor> executor_;
    WorkerNotices notices_;
    GroupRunner runner_;
    std::unique_ptr<CycleLock> lock_;
    bool connectionGiven_ = false;
    bool buildAnnounced_ = false;
    bool scheduleRun_ = false;  // a cycle of this worker has run the whole schedule
    std::int64_t cycles_ = 0;
    Sleeper sleeper_;
};

// The worker of the running server on a thread of its own, from construction until its
// owner stops it. The worker and its connection are made on that thread, with the
// connection info taken once: later changes of the settings reach it after a restart.
class WorkerThread {
public:
    explicit WorkerThread(db::ConnectionInfo info);
    ~WorkerThread();  // stops and joins
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The pause between cycles ends at once; a cycle in progress sends no further
    // statement, and one already running ends within its statement time-out.
    void requestStop();
    // Stops the worker and waits until its thread has ended, running pump meanwhile, so
    // that the notices it hands to the pump's thread (the main thread) are handled.
    void join(const std::function<void()>& pump);

    // The last cycle it finished; any thread.
    std::optional<SchemaCycleReport> lastCycle() const EXCLUDES(mutex_);

private:
    void run(std::stop_token stop, db::ConnectionInfo info);

    mutable Mutex mutex_;
    std::optional<SchemaCycleReport> lastCycle_ GUARDED_BY(mutex_);
    std::binary_semaphore ended_{0};
    std::jthread thread_;  // last: it starts once the fields above exist
};

}  // namespace zldr::schema
