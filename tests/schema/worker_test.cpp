#include "schema/worker.h"

#include "support/scripted_executor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace zldr::schema;
using zldr::test::ScriptedExecutor;

namespace {

const QString kBegin = "BEGIN_Test_Connect";
const QString kEnd = "END_Test_Connect";

struct Fixture {
    // probeMisses: probe lines go to a list of their own instead of the log.
    explicit Fixture(Schedule schedule = {}, bool probeMissesApart = false) {
        auto ex = std::make_unique<ScriptedExecutor>();
        db = ex.get();
        WorkerNotices notices{[this](const QString& l) { log << l; }, [this](const QString& s) { states << s; }};
        if (probeMissesApart) notices.probeMiss = [this](const QString& l) { misses << l; };
        worker = std::make_unique<SchemaWorker>(std::move(ex), std::move(schedule), std::move(notices));
    }
    // Log lines and calls of the next cycle only.
    void cycle() {
        log.clear();
        states.clear();
        db->calls.clear();
        worker->runCycle();
    }

    ScriptedExecutor* db = nullptr;
    std::unique_ptr<SchemaWorker> worker;
    QStringList log, states, misses;
};

Group oneColumn() { return columnGroup("C", "").probe("0010", Sql{"P"}).step("0011", Sql{"S"}).failure("0012"); }

TEST(SchemaWorker, CycleLinesAndConnectionOpenedOnlyInFirstCycle) {
    Fixture f;
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, "YES", kEnd}));
    EXPECT_EQ(f.states, QStringList({"YES"}));
    EXPECT_EQ(f.db->calls, QStringList({"open"}));

    // Nothing of the schedule reaches the database any more: a trivial statement must.
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, "YES", kEnd}));
    EXPECT_EQ(f.db->calls, QStringList({"ping"}));
}

TEST(SchemaWorker, FirstCycleConnectionFailureAndRecovery) {
    Fixture f(Schedule{oneColumn()});
    f.db->fail("#open", "Login failed for user 'sa'.");
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, SchemaErrorText("0341", "Login failed for user 'sa'."),
                                  "Login failed for user 'sa'.", "NO", kEnd}));
    EXPECT_EQ(f.states, QStringList({"NO"}));
    // No "probe P" here: after the failed open the group is not tried.
    EXPECT_EQ(f.db->calls, QStringList({"open", "close"}));

    // The connection info was given; the next cycle's statements open it themselves.
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, "YES", kEnd}));
    EXPECT_EQ(f.db->calls, QStringList({"probe P"}));
    EXPECT_TRUE(f.worker->runner().isDone("C"));
}

// Groups that fail because the database is away must not make the cycle report "YES",
// and a lost connection ends the cycle at once: one attempt, not one per statement.
TEST(SchemaWorker, LostConnectionEndsTheCycleWithNo) {
    Fixture f(Schedule{oneColumn(), columnGroup("D", "").probe("0020", Sql{"Q"}).step("0021", Sql{"T"}).failure("0022")});
    f.db->fail("P", "Invalid column name 'X'.");  // the server answers, with an error
    f.db->fail("S", "Permission denied.");
    f.cycle();
    EXPECT_EQ(f.states, QStringList({"YES"}));

    f.db->setReachable(false, "Communication link failure");
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, SchemaErrorText("0341", "Communication link failure"), "Communication link failure",
                                  "NO", kEnd}));
    EXPECT_EQ(f.db->calls, QStringList({"probe P", "close"}));

    f.db->setReachable(true);
    f.cycle();
    EXPECT_EQ(f.states, QStringList({"YES"}));
}

TEST(SchemaWorker, TransactionLeftOpenIsRolledBackAtCycleEnd) {
    const Group leavesOpen = columnGroup("C", "").custom([](GroupContext& c) { c.executor().begin(); });
    Fixture f(Schedule{leavesOpen});
    f.cycle();
    // The group only begins; the rollback comes from the worker.
    EXPECT_EQ(f.db->calls, QStringList({"open", "begin", "rollback"}));
    EXPECT_FALSE(f.db->inTransaction());

    f.db->fail("#rollback", "Transaction count mismatch.");
    f.cycle();
    // A failed rollback is logged, but the cycle still counts as connected.
    EXPECT_EQ(f.log, QStringList({kBegin, SchemaErrorText("0340", "Transaction count mismatch."), "YES", kEnd}));
}

TEST(SchemaWorker, CyclesPauseForThePeriod) {
    Fixture f;
    std::vector<std::chrono::milliseconds> pauses;
    // Replaces the real wait, which would take 20 seconds for two cycles.
    f.worker->setSleeper([&](std::chrono::milliseconds d) { pauses.push_back(d); });
    f.worker->runCycles(2);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(10000)));
    // runCycles() bypasses Fixture::cycle(), so the log is not emptied and holds both cycles.
    EXPECT_EQ(f.log.count(kBegin), 2);
}

// A probe that finds nothing is how a new database is built: its line goes out as a probe
// miss, counted apart from errors, and a worker whose very first probe missed says once
// that it is creating the schema.
TEST(SchemaWorker, ProbeMissesAndTheLineOfANewDatabase) {
    const Group second = columnGroup("D", "").probe("0020", Sql{"Q"}).step("0021", Sql{"T"}).failure("0022");
    const QString creating = QString::fromUtf8(kCreatingSchemaText);
    const QString missP = SchemaErrorText("0010", "Invalid object name 'C'."), missQ = SchemaErrorText("0020", "Invalid object name 'D'.");
    const struct {
        bool firstMisses;
        QStringList log, misses;
    } cases[] = {
        // A new database: the line comes before the first probe miss, once.
        {true, {kBegin, creating, "YES", kEnd}, {missP, missQ}},
        // The first table is there: later misses are no new database.
        {false, {kBegin, "YES", kEnd}, {missQ}},
    };
    for (const auto& c : cases) {
        Fixture f(Schedule{oneColumn(), second}, true);
        if (c.firstMisses) f.db->fail("P", "Invalid object name 'C'.", 1);
        f.db->fail("Q", "Invalid object name 'D'.", 1);
        f.cycle();
        EXPECT_EQ(f.log, c.log) << c.firstMisses;
        EXPECT_EQ(f.misses, c.misses) << c.firstMisses;
        // Found in place by the next cycle: nothing more to say.
        f.misses.clear();
        f.cycle();
        EXPECT_EQ(f.log, QStringList({kBegin, "YES", kEnd}));
        EXPECT_TRUE(f.misses.isEmpty());
    }
}

// A statement executor whose probe of "P" waits until the test lets it go.
class HeldProbe : public ScriptedExecutor {
public:
    void probe(const QString& sql) override {
        if (sql == "P") {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        ScriptedExecutor::probe(sql);
    }
    void waitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// A stop while a statement runs: that statement finishes, no further one is sent, and
// the cut cycle logs and reports nothing more; the worker's loop ends.
TEST(SchemaWorker, StopDuringAStatementSendsNothingMore) {
    auto held = std::make_unique<HeldProbe>();
    HeldProbe* db = held.get();
    std::mutex mutex;
    QStringList log, states;
    SchemaWorker worker(std::move(held),
                        Schedule{oneColumn(), columnGroup("D", "").probe("0020", Sql{"Q"}).step("0021", Sql{"T"})},
                        WorkerNotices{[&](const QString& l) {
                                          std::lock_guard lock(mutex);
                                          log << l;
                                      },
                                      [&](const QString& s) {
                                          std::lock_guard lock(mutex);
                                          states << s;
                                      }});
    std::stop_source stop;
    std::promise<void> ended;
    std::thread thread([&] {
        worker.run(stop.get_token());
        ended.set_value();
    });
    db->waitEntered();
    stop.request_stop();
    db->release();
    const bool endedInTime = ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(endedInTime);
    thread.join();
    EXPECT_EQ(db->calls, QStringList({"open", "probe P"}));
    EXPECT_EQ(log, QStringList({kBegin}));
    EXPECT_TRUE(states.isEmpty());
}

// The thread of the running server: its first cycle on a new embedded database, then a
// stop that does not wait out the 10-second pause.
TEST(WorkerThread, CyclesUntilStoppedAndReportsItsLastCycle) {
    QTemporaryDir dir;
    zldr::db::ConnectionInfo info;
    info.engine = zldr::db::Engine::Sqlite;
    info.sqliteFile = dir.filePath("zldr.sqlite");
    info.databaseName = "TSD_DEPOT";
    WorkerThread thread(info);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!thread.lastCycle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto cycle = thread.lastCycle();
    ASSERT_TRUE(cycle.has_value());
    EXPECT_TRUE(cycle->reachable);
    EXPECT_EQ(cycle->cycles, 1);

    // Stopped in its pause: it ends long before the next cycle would begin.
    const auto stopAt = std::chrono::steady_clock::now();
    int pumped = 0;
    thread.join([&] { ++pumped; });
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, SchemaWorker::kPeriod / 2);
    EXPECT_EQ(thread.lastCycle()->cycles, 1);
}

}  // namespace
