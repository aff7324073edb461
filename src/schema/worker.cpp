/*
 * Runs cycles that connect to the database, hold an optional lock while the group schedule runs,
 * and report YES or NO, until a stop is requested. WorkerThread::run builds a SchemaWorker, whose
 * run() alternates runCycle() and pause(); one stop token reaches the lock, the schedule and the
 * pause. Errors inside a cycle become log lines under a step name, so that a later cycle can try
 * again. The last finished report passes to other threads under mutex_, and join() waits on ended_
 * for the worker's end.
 */
#include "schema/worker.h"

#include "host/notices.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"

#include <QElapsedTimer>

namespace zldr::schema {

WorkerNotices SchemaWorker::withDefaults(WorkerNotices n) {
    // Settled before log gets its default, because the choice depends on whether the caller gave a
    // log. In the reverse order a worker made without notices would write probe misses as ordinary
    // lines, not as LogLineKind::ProbeMiss.
    if (!n.probeMiss) {
        if (n.log) n.probeMiss = n.log;
        else n.probeMiss = [](const QString& text) { LogNotice(text, LogLineKind::ProbeMiss); };
    }
    if (!n.log) n.log = [](const QString& text) { LogNotice(text); };
    if (!n.state) n.state = [](const QString& state) { DatabaseStateNotice(state); };
    return n;
}

SchemaWorker::SchemaWorker(std::unique_ptr<StatementExecutor> executor, Schedule schedule, WorkerNotices notices)
    : executor_(std::move(executor)),
      notices_(withDefaults(std::move(notices))),
      runner_(*executor_, std::move(schedule), notices_.log, [this](const QString& line) { probeMissed(line); }) {}

void SchemaWorker::logError(const QString& step, const QString& message) {
    notices_.log(SchemaErrorText(step, message));
}

void SchemaWorker::probeMissed(const QString& line) {
    // The flag is set on the first miss even when nothing is announced, so a first miss that
    // follows a passed probe rules the announcement out for good.
    if (!buildAnnounced_) {
        buildAnnounced_ = true;
        // The first probe of the schedule found nothing: a new database.
        if (runner_.probesPassed() == 0) notices_.log(QString::fromUtf8(kCreatingSchemaText));
    }
    notices_.probeMiss(line);
}

void SchemaWorker::runCycle(std::stop_token stop) {
    StatementExecutor& ex = *executor_;
    ex.setStopToken(stop);
    QElapsedTimer clock;
    clock.start();
    bool reachable = false;
    try {
        notices_.log(QStringLiteral("BEGIN_Test_Connect"));
        QString state = QStringLiteral("NO");
        try {
            ex.startCycle();
            // The connection info is given once; later cycles reopen it on demand, once.
            if (!connectionGiven_) {
                // Set before open(), so that an open that throws still counts and no later cycle
                // calls it again.
                connectionGiven_ = true;
                ex.open();
            }
            // Given back however the cycle ends; a lost connection has freed it already.
            struct Held {
                CycleLock* lock = nullptr;
                ~Held() {
                    if (lock) lock->release();
                }
            } held;
            bool skipped = false;
            if (lock_) {
                CycleLock::Taken taken;
                try {
                    taken = lock_->acquire(stop);
                } catch (const db::DbError& e) {
                    // A lost connection goes on to the 0341 handler and the cycle reports NO;
                    // other database errors let the schedule run.
                    if (e.connectionFailure()) throw;
                    // A lock that cannot be had at all must not keep the schema from its work.
                    notices_.log(QStringLiteral("Ошибка блокировки цикла схемы: %1; цикл идёт без неё").arg(e.message()));
                    taken.taken = true;
                }
                if (stop.stop_requested()) return;
                if (taken.taken) {
                    held.lock = lock_.get();
                    if (taken.waited >= std::chrono::seconds(1)) notices_.log(CycleWaitedText(taken.waited));
                } else {
                    skipped = true;
                    notices_.log(CycleSkippedText());
                }
            }
            if (!skipped) {
                runner_.runSchedule(stop);
                if (stop.stop_requested()) return;
                // A failed rollback is caught here, so it does not by itself turn the cycle's
                // state to NO.
                try {
                    if (ex.inTransaction()) ex.rollback();
                } catch (const std::exception& e) {
                    logError(QStringLiteral("0340"), db::ErrorMessage(e));
                }
            }
            // Failed groups alone do not show that the database is there: without any
            // answer in this cycle a trivial statement has to get one.
            if (!ex.answered()) ex.ping();
            // A ping() that throws leaves this unset. With a database that answers, a worker whose
            // first cycle is skipped reports NO, a second that runs the schedule reports YES, and
            // a skipped third still reports YES.
            if (!skipped) scheduleRun_ = true;
            // Skipped before this worker ever checked the schema: not yet for terminals.
            if (scheduleRun_) {
                state = QStringLiteral("YES");
                reachable = true;
            }
        } catch (const std::exception& e) {
            // Stopped: the cycle is cut off, not failed.
            if (stop.stop_requested()) return;
            // The state is still NO here, and leaving the inner block has already released the
            // lock before close() runs. A close() that throws is caught, so NO is still reported.
            try {
                logError(QStringLiteral("0341"), db::ErrorMessage(e));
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
    // Cycles that ended in NO count too; one cut off by a stop has returned before this.
    ++cycles_;
    if (notices_.cycleFinished)
        notices_.cycleFinished({QDateTime::currentDateTime(), reachable, clock.elapsed(), cycles_});
    try {
        notices_.log(QStringLiteral("END_Test_Connect"));
    } catch (const std::exception& e) {
        logError(QStringLiteral("0345"), db::ErrorMessage(e));
    }
}

void SchemaWorker::pause(std::stop_token stop) {
    try {
        if (sleeper_) {
            sleeper_(kPeriod);
            return;
        }
        // Woken by the stop request, else after the period.
        std::binary_semaphore wake{0};
        // If the stop came before this line, the constructor calls the lambda at once, so the
        // wake-up is not lost. Declared after wake, the callback is destroyed first, and its
        // destructor waits for a lambda running on another thread, which therefore never touches a
        // dead semaphore.
        const std::stop_callback onStop(stop, [&wake] { wake.release(); });
        (void)wake.try_acquire_for(kPeriod);
    } catch (const std::exception& e) {
        logError(QStringLiteral("0346"), db::ErrorMessage(e));
    }
}

void SchemaWorker::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        runCycle(stop);
        if (stop.stop_requested()) break;
        // The period counts from the end of a cycle: after one of 3 seconds, the next starts 13
        // seconds after it began.
        pause(stop);
    }
}

// The last cycle is followed by a pause too: n = 3 without a sleeper waits 30 seconds in all.
void SchemaWorker::runCycles(int n) {
    for (int i = 0; i < n; ++i) {
        runCycle();
        pause({});
    }
}

// ---- WorkerThread

WorkerThread::WorkerThread(db::ConnectionInfo info)
    : thread_([this, info = std::move(info)](std::stop_token stop) { run(std::move(stop), info); }) {}

// Nothing is pumped here; after join() the thread is no longer joinable and this returns without
// waiting.
WorkerThread::~WorkerThread() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::requestStop() { thread_.request_stop(); }

void WorkerThread::join(const std::function<void()>& pump) {
    thread_.request_stop();
    // Ends a repeated call: ended_ is released once, and a second wait for it would pump forever.
    if (!thread_.joinable()) return;
    while (!ended_.try_acquire_for(std::chrono::milliseconds(5))) pump();
    thread_.join();
}

std::optional<SchemaCycleReport> WorkerThread::lastCycle() const {
    MutexLock lock(mutex_);
    return lastCycle_;
}

void WorkerThread::run(std::stop_token stop, db::ConnectionInfo info) {
    // The top of the thread: nothing may escape it.
    try {
        WorkerNotices notices;
        notices.cycleFinished = [this](const SchemaCycleReport& r) {
            MutexLock lock(mutex_);
            lastCycle_ = r;
        };
        auto executor = std::make_unique<DbStatementExecutor>(std::move(info));
        // Made while executor still owns the object. Moving the pointer into the worker leaves the
        // object at its address, and the worker destroys lock_ before executor_.
        std::unique_ptr<CycleLock> lock = MakeCycleLock(*executor);
        SchemaWorker worker(std::move(executor), MainSchedule(), std::move(notices));
        // Several servers may share the database: one schema cycle at a time.
        worker.setCycleLock(std::move(lock));
        worker.run(stop);
    } catch (const std::exception& e) {
        LogNotice(SchemaErrorText(QStringLiteral("0344"), db::ErrorMessage(e)));
    } catch (...) {
        LogNotice(SchemaErrorText(QStringLiteral("0344"), QStringLiteral("unknown error")));
    }
    // Reached after a caught exception as well, with the worker and its connection already
    // destroyed, so join() keeps pumping through their teardown.
    ended_.release();
}

}  // namespace zldr::schema
