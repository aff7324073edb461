#include "schema/worker.h"

#include "support/scripted_executor.h"

#include <gtest/gtest.h>

using namespace zldr::schema;
using zldr::test::ScriptedExecutor;

namespace {

const QString kBegin = "BEGIN_Test_Connect";
const QString kEnd = "END_Test_Connect";

struct Fixture {
    explicit Fixture(Schedule schedule = {}) {
        auto ex = std::make_unique<ScriptedExecutor>();
        db = ex.get();
        worker = std::make_unique<SchemaWorker>(std::move(ex), std::move(schedule),
                                                WorkerNotices{[this](const QString& l) { log << l; },
                                                              [this](const QString& s) { states << s; }});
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
    QStringList log, states;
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
    EXPECT_EQ(f.db->calls, QStringList({"open", "begin", "rollback"}));
    EXPECT_FALSE(f.db->inTransaction());

    f.db->fail("#rollback", "Transaction count mismatch.");
    f.cycle();
    EXPECT_EQ(f.log, QStringList({kBegin, SchemaErrorText("0340", "Transaction count mismatch."), "YES", kEnd}));
}

TEST(SchemaWorker, CyclesPauseForThePeriod) {
    Fixture f;
    std::vector<std::chrono::milliseconds> pauses;
    f.worker->setSleeper([&](std::chrono::milliseconds d) { pauses.push_back(d); });
    f.worker->runCycles(2);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(10000)));
    EXPECT_EQ(f.log.count(kBegin), 2);
}

}  // namespace
