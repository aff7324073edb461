/*
 * Runs the schema schedule again and again on a background thread, with a pause between cycles,
 * and reports after each cycle whether the database could be reached. A cycle opens the connection
 * if this is the first one, lets the runner do its pass, cleans up a leftover transaction and then
 * announces YES or NO. Failures are logged under numbered steps so that the loop can carry on with
 * the next cycle. The outcome of the latest cycle is kept in a global behind a mutex, where other
 * threads can read it.
 */
#include "schema/worker.h"

#include "host/connection_params.h"
#include "host/notices.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"

#include <QElapsedTimer>

#include <mutex>
#include <thread>

namespace zldr::schema {

namespace {

// Guards g_report, which the worker thread writes while other threads may be reading it.
std::mutex g_reportMutex;
std::optional<SchemaCycleReport> g_report;

void recordCycle(bool reachable, std::int64_t durationMs) {
    std::lock_guard lock(g_reportMutex);
    // The count belongs to the process, not to one worker, and starts at 1 with the first recorded
    // cycle.
    const std::int64_t cycles = g_report ? g_report->cycles + 1 : 1;
    g_report = SchemaCycleReport{QDateTime::currentDateTime(), reachable, durationMs, cycles};
}

}  // namespace

// Returns a copy made under the lock; it is empty until a first cycle has been recorded.
std::optional<SchemaCycleReport> LastSchemaCycle() {
    std::lock_guard lock(g_reportMutex);
    return g_report;
}

SchemaWorker::SchemaWorker(std::unique_ptr<StatementExecutor> executor, Schedule schedule, WorkerNotices notices)
    : executor_(std::move(executor)),
      notices_(std::move(notices)),
      runner_(*executor_, std::move(schedule), notices_.log) {
    // runner_ has already received its own copy of the log function by now. If that was empty, the
    // runner chose LogNotice itself, so both end up in the same place.
    if (!notices_.log) notices_.log = [](const QString& text) { LogNotice(text); };
    if (!notices_.state) notices_.state = [](const QString& state) { DatabaseStateNotice(state); };
    sleeper_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void SchemaWorker::logError(const QString& step, const QString& message) {
    notices_.log(SchemaErrorText(step, message));
}

void SchemaWorker::runCycle() {
    StatementExecutor& ex = *executor_;
    QElapsedTimer clock;
    clock.start();
    bool reachable = false;
    try {
        notices_.log(QStringLiteral("BEGIN_Test_Connect"));
        // Stays NO unless the whole block below gets through, so an exception from opening,
        // running or pinging is reported as unreachable.
        QString state = QStringLiteral("NO");
        try {
            ex.startCycle();
            // The connection info is given once; later cycles reopen it on demand, once.
            if (!connectionGiven_) {
                // Set before open(), so an attempt that throws still counts as the one made here.
                connectionGiven_ = true;
                ex.open();
            }
            runner_.runSchedule();
            try {
                // A transaction left open by a group must not reach into the next cycle. A failure
                // here is logged on its own and does not by itself turn the state to NO.
                if (ex.inTransaction()) ex.rollback();
            } catch (const std::exception& e) {
                logError(QStringLiteral("0340"), db::ErrorMessage(e));
            }
            // Failed groups alone do not show that the database is there: without any
            // answer in this cycle a trivial statement has to get one.
            if (!ex.answered()) ex.ping();
            state = QStringLiteral("YES");
            reachable = true;
        } catch (const std::exception& e) {
            try {
                logError(QStringLiteral("0341"), db::ErrorMessage(e));
                // Closing comes before the plain message is logged, so if close() throws, that
                // line is left out and 0342 is logged instead.
                ex.close();
                notices_.log(db::ErrorMessage(e));
            } catch (const std::exception& e2) {
                logError(QStringLiteral("0342"), db::ErrorMessage(e2));
            }
        }
        try {
            notices_.state(state);
            notices_.log(state);
        } catch (const std::exception& e) {
            logError(QStringLiteral("0343"), db::ErrorMessage(e));
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("0344"), db::ErrorMessage(e));
    }
    // Recorded for failed cycles too. The time covers the state notices but not the pause.
    recordCycle(reachable, clock.elapsed());
    try {
        notices_.log(QStringLiteral("END_Test_Connect"));
    } catch (const std::exception& e) {
        logError(QStringLiteral("0345"), db::ErrorMessage(e));
    }
}

void SchemaWorker::pause() {
    try {
        sleeper_(period_);
    } catch (const std::exception& e) {
        logError(QStringLiteral("0346"), db::ErrorMessage(e));
    }
}

void SchemaWorker::run() {
    for (;;) {
        runCycle();
        pause();
    }
}

// Unlike run() this returns. It pauses after the last cycle as well, and does nothing for n of
// zero or less.
void SchemaWorker::runCycles(int n) {
    for (int i = 0; i < n; ++i) {
        runCycle();
        pause();
    }
}

// Returns at once; the waiting happens on the new thread, which checks every 50 ms until both the
// log window and a connection exist. The thread is detached, so nobody can join it, and the worker
// lives on its stack for as long as run() loops.
void StartSchemaWorker() {
    std::thread([] {
        while (!LogWindowExists() || !CurrentConnection())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken once: later changes of the settings reach the worker after a restart.
        const db::ConnectionInfo info = *CurrentConnection();
        SchemaWorker worker(std::make_unique<DbStatementExecutor>(info), MainSchedule());
        worker.run();
    }).detach();
}

}  // namespace zldr::schema
