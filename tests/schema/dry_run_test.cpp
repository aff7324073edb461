// The next schema cycle planned, not run, on real SQLite files: every kind of group is
// reported as the runner would treat it, the real schedule finds a database it built
// complete and names what is missing from one that lacks a table, and nothing the plan
// does changes the file.

#include "schema/dry_run.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/db_support.h"
#include "support/files.h"
#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using Outcome = GroupPlan::Outcome;

namespace {
// The same text for both engines.
db::Sql same(const char* text) { return db::Sql{QString::fromUtf8(text), QString::fromUtf8(text)}; }
}  // namespace

namespace {

// A deadline no test should reach, for the tests that are not about running out of time.
const auto kLater = std::chrono::steady_clock::now() + std::chrono::hours(1);

// Gives each test its own folder and a path for a database file. The file itself is made by the
// first connection a test opens for writing.
class DryRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("plan.sqlite"));
        info_ = test::sqliteFileInfo(file_);
    }

    // The write-ahead log is included because in that mode SQLite puts changes there first; the
    // main file alone could look untouched after a write.
    QByteArray bytes() const { return test::FileBytes(file_) + test::FileBytes(file_ + QStringLiteral("-wal")); }

    QTemporaryDir dir_;
    QString file_;
    db::ConnectionInfo info_;
};

// Returns null when no plan has the id. The pointer leads into the given vector, so the vector has
// to outlive it.
const GroupPlan* findPlan(const std::vector<GroupPlan>& plans, const QString& id) {
    for (const GroupPlan& p : plans)
        if (p.id == id) return &p;
    return nullptr;
}

// Flattens a plan into one "step: text" line for each thing a step would do. A step with two
// actions gives two lines with the same step name, and a step with nothing to do gives none.
QStringList stepLines(const GroupPlan& p) {
    QStringList lines;
    for (const StepPlan& s : p.steps)
        for (const QString& w : s.would) lines << s.step + QStringLiteral(": ") + w;
    return lines;
}

}  // namespace

// One group of each kind and departure, next to the runner's rules for it.
TEST_F(DryRun, EachKindOfGroupIsPlannedAsTheRunnerWouldRunIt) {
    {
        // The block ends this connection before the bytes are taken. It leaves KEPT with one row,
        // OLD with two and EMPTYOLD with none, because the number of rows decides how an outdated
        // table is treated.
        auto c = dbtest::connect(info_);
        for (const char* sql : {"CREATE TABLE KEPT (IDN varchar(36), NAME varchar(50))", "INSERT INTO KEPT VALUES ('1', 'a')",
                                "CREATE TABLE OLD (IDN varchar(36))", "INSERT INTO OLD VALUES ('1'), ('2')",
                                "CREATE TABLE EMPTYOLD (IDN varchar(36))"})
            dbtest::exec(*c, QString::fromUtf8(sql));
    }
    // Each group is built to reach a particular outcome from the tables above. In "gated", for
    // example, row 1 of KEPT has the name 'a' and not 777, so its probe on the absent column NOPE
    // must not count. In "trial" the probe is itself a write, which a plan cannot send.
    const std::vector<Group> groups = {
        tableGroup("present", "KEPT")
            .probe("p1", same("select IDN from KEPT where IDN = '-1'"))
            .create("p2", same("CREATE TABLE KEPT (IDN varchar(36))")),
        tableGroup("missing", "MADE")
            .probe("m1", same("select IDN, NAME from MADE where IDN = '-1'"))
            .drop("m2", same("DROP TABLE MADE;"))
            .create("m3", same("CREATE TABLE MADE (IDN varchar(36), NAME varchar(50));"))
            .followUp("m4", same("CREATE INDEX IX_MADE ON MADE(NAME);")),
        tableGroup("older", "OLD")
            .probe("o1", same("select IDN, NAME from OLD where IDN = '-1'"))
            .drop("o2", same("DROP TABLE OLD;"))
            .create("o3", same("CREATE TABLE OLD (IDN varchar(36), NAME varchar(50));")),
        tableGroup("emptyold", "EMPTYOLD")
            .probe("e1", same("select IDN, NAME from EMPTYOLD where IDN = '-1'"))
            .drop("e2", same("DROP TABLE EMPTYOLD;"))
            .create("e3", same("CREATE TABLE EMPTYOLD (IDN varchar(36), NAME varchar(50));")),
        // Without a probe every step runs; its look-ups decide what it sends.
        columnGroup("conditional", "rows of KEPT")
            .step("c1", {executeIfNoRows(same("select IDN from KEPT where IDN = '1'"), same("insert into KEPT (IDN) values ('1');"))})
            .step("c2", {executeIfNoRows(same("select IDN from KEPT where IDN = '2'"), same("insert into KEPT (IDN) values ('2');"))}),
        columnGroup("settled", "row 1 of KEPT")
            .step("s1", {executeIfNoRows(same("select IDN from KEPT where IDN = '1'"), same("insert into KEPT (IDN) values ('1');"))}),
        wideningGroup("trial", "KEPT.IDN width 40")
            .probe("t1", {same("BEGIN TRANSACTION;\rinsert into KEPT (IDN) values ('1234567890123456789012345678901234567890')"
                               "\rROLLBACK TRANSACTION;")})
            .step("t2", same("ALTER TABLE KEPT RENAME TO KEPT2;")),
        columnGroup("gated", "only for variant 777")
            .gate("g1", {requireIfRow(same("select NAME from KEPT where IDN = '1'"), "NAME", QStringLiteral("777"))})
            .probe("g2", same("select NOPE from KEPT where IDN = '-1'"))
            .step("g3", same("ALTER TABLE KEPT ADD NOPE int;")),
        wideningGroup("lookup", "width from the catalog")
            .probe("l1", {require(same("select max_length from CATALOG where name = 'IDN'"), "max_length", 255)})
            .onProbeError(OnProbeError::Stop)
            .step("l2", same("ALTER TABLE KEPT ADD WIDE int;")),
        columnGroup("elsewhere", "a column only SQL Server adds")
            .probe("x1", same("select NOPE from KEPT where IDN = '-1'"))
            .step("x2", db::Sql{"alter table dbo.KEPT add NOPE int;"}),
        columnGroup("mssql", "SQL Server only").sqlServerOnly().probe("q1", db::Sql{"select 1"}),
    };
    Schedule schedule;
    for (const Group& g : groups) schedule.emplace_back(g);
    // Taken after the setup and before planning, so any later difference comes from the plan.
    const QByteArray before = bytes();

    db::Connection connection(info_);  // may write: the executor must not
    QueryOnlyExecutor ex(connection, db::Engine::Sqlite);
    const std::vector<GroupPlan> plans = PlanNextCycle(ex, schedule, kLater);

    // Details are compared as parts of the real text. "missing" lists no m2, since there is no
    // table to drop, while "older" lists o2 twice: once for keeping the two rows aside and once
    // for the drop. "conditional" lists c2 alone, because the row that c1 looks for is already
    // there.
    const struct {
        const char* id;
        Outcome outcome;
        const char* detail;  // a part of the detail
        QStringList steps;   // "step: what" ('*' patterns)
    } expected[] = {
        {"present", Outcome::Present, "present", {}},
        {"missing", Outcome::WouldRun, "no such table: MADE",
         {"m3: CREATE TABLE MADE (IDN varchar(36), NAME varchar(50));", "m4: CREATE INDEX IX_MADE ON MADE(NAME);"}},
        {"older", Outcome::WouldRun, "no such column: NAME",
         {"o2: OLD is of an older layout (no NAME): keeps its 2 rows as OLD_<date>_<time>, then drops it", "o2: DROP TABLE OLD;",
          "o3: CREATE TABLE OLD (*"}},
        {"emptyold", Outcome::WouldRun, "no such column: NAME",
         {"e2: EMPTYOLD is of an older layout (no NAME): drops it", "e2: DROP TABLE EMPTYOLD;", "e3: CREATE TABLE EMPTYOLD (*"}},
        {"conditional", Outcome::WouldRun, "runs at every start", {"c2: insert into KEPT (IDN) values ('2');"}},
        {"settled", Outcome::NothingToDo, "every step finds its work there", {}},
        {"trial", Outcome::NotTried, "trial write (insert into KEPT (IDN) values ('1234567890", {}},
        {"gated", Outcome::NothingToDo, "its condition does not hold", {}},
        {"lookup", Outcome::Waits, "its look-up failed: no such table: CATALOG", {}},
        {"elsewhere", Outcome::NoRepair, "no such column: NOPE; no step of the group runs on this database", {}},
    };
    // Eleven groups go in and ten plans come out.
    ASSERT_EQ(plans.size(), std::size(expected)) << "the SQL Server group is left out";
    for (const auto& e : expected) {
        // Puts the group's id into the message of any failure in this round of the loop.
        SCOPED_TRACE(e.id);
        const GroupPlan* p = findPlan(plans, QString::fromUtf8(e.id));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(int(p->outcome), int(e.outcome)) << p->detail.toStdString();
        EXPECT_TRUE(p->detail.contains(QString::fromUtf8(e.detail))) << p->detail.toStdString();
        test::expectLines(stepLines(*p), e.steps, e.id);
    }
    // Holds the planner to its part: it must not even try a write and rely on the executor to
    // refuse it. For "trial" this means the probe is recognised before it is sent.
    EXPECT_TRUE(ex.refused().isEmpty()) << test::text(ex.refused());
    // Closed before the comparison, so that anything written to the files on closing would show up
    // too.
    connection.close();
    EXPECT_EQ(bytes(), before);
    auto c = dbtest::connect(info_);
    // Still the one row from the setup: neither the trial insert nor the insert of c2 has reached
    // the table.
    EXPECT_EQ(dbtest::scalar(*c, QStringLiteral("select count(*) from KEPT")), QStringLiteral("1"));
}

// Whatever it is asked, the executor sends queries only.
TEST_F(DryRun, TheExecutorSendsQueriesOnly) {
    auto c = dbtest::connect(info_);
    dbtest::exec(*c, QStringLiteral("CREATE TABLE KEPT (IDN varchar(36))"));
    QueryOnlyExecutor ex(*c, db::Engine::Sqlite);
    // The third text begins as a query and carries a delete behind the semicolon, so looking at
    // the first word would not be enough.
    const QString writes[] = {QStringLiteral("insert into KEPT (IDN) values ('1')"), QStringLiteral("DROP TABLE KEPT"),
                              QStringLiteral("select 1; delete from KEPT")};
    for (const QString& w : writes) {
        EXPECT_THROW(ex.execute(w), db::DbError) << w.toStdString();
        EXPECT_THROW(ex.probe(w), db::DbError) << w.toStdString();
        EXPECT_THROW((void)ex.lookup(w), db::DbError) << w.toStdString();
    }
    EXPECT_THROW(ex.copyTable(QStringLiteral("KEPT"), QStringLiteral("KEPT_COPY")), db::DbError);
    // Beginning and committing are accepted without an error and do not count as refusals.
    ex.begin();
    ex.commit();
    // Three texts through three calls make nine refusals, and the table copy is the tenth.
    EXPECT_EQ(ex.refused().size(), 10);
    EXPECT_TRUE(ex.tableExists(QStringLiteral("kept")));
    EXPECT_TRUE(ex.columnExists(QStringLiteral("KEPT"), QStringLiteral("idn")));
    EXPECT_EQ(ex.rowCount(QStringLiteral("KEPT")), 0);
    // The table from the setup is the single entry in the catalog, so no copy was made either.
    EXPECT_EQ(dbtest::scalar(*c, QStringLiteral("select count(*) from sqlite_master")), QStringLiteral("1"));
}

// The real schedule on a database it built: nothing to do. Without a table, the plan
// names the group that makes it and its create step.
TEST_F(DryRun, TheMainScheduleFindsItsOwnDatabaseCompleteAndNamesAMissingTable) {
    {
        QStringList log;
        SchemaWorker worker(std::make_unique<DbStatementExecutor>(info_), MainSchedule(),
                            WorkerNotices{[&](const QString& l) { log << l; }, [](const QString&) {}});
        // Replaces the worker's waiting with nothing, so the cycles follow one another without a
        // pause.
        worker.setSleeper([](std::chrono::milliseconds) {});
        worker.runCycles(3);
        // Ends the idle sessions on this file before its bytes are first taken below.
        db::CloseIdleSessions(file_);
    }
    db::ConnectionOptions readOnly;
    readOnly.readOnly = true;
    // Every call opens a new read-only connection and a new executor, so the second plan cannot
    // reuse answers from before the table was dropped. The plans are returned by value and stay
    // valid after the connection is gone.
    auto plan = [&] {
        db::Connection c(info_, readOnly);
        QueryOnlyExecutor ex(c, db::Engine::Sqlite);
        std::vector<GroupPlan> plans = PlanNextCycle(ex, MainSchedule(), kLater);
        EXPECT_TRUE(ex.refused().isEmpty()) << test::text(ex.refused());
        return plans;
    };
    const QByteArray before = bytes();
    const std::vector<GroupPlan> complete = plan();
    EXPECT_EQ(bytes(), before);
    // A lower bound on the number of plans; without it the loop below would pass on an empty or
    // badly shortened list.
    ASSERT_GT(complete.size(), 60u);
    for (const GroupPlan& p : complete)
        EXPECT_TRUE(p.outcome == Outcome::Present || p.outcome == Outcome::NothingToDo)
            << p.id.toStdString() << " " << p.title.toStdString() << ": " << p.detail.toStdString() << "\n"
            << test::text(stepLines(p));

    {
        auto c = dbtest::connect(info_);
        // The table goes through a separate writable connection, as the planning one is read-only,
        // and the block closes it before the next plan.
        dbtest::exec(*c, QStringLiteral("DROP TABLE UNITS"));
    }
    const std::vector<GroupPlan> lacking = plan();
    // The group id here and the step number below belong to the main schedule, so renumbering that
    // group means changing this test as well.
    const GroupPlan* units = findPlan(lacking, QStringLiteral("18"));
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(int(units->outcome), int(Outcome::WouldRun));
    EXPECT_TRUE(units->detail.contains(QStringLiteral("no such table: UNITS"))) << units->detail.toStdString();
    ASSERT_FALSE(units->steps.empty());
    // The create step comes first in the plan: with the table missing, no drop is listed ahead of
    // it.
    EXPECT_EQ(units->steps.front().step, QStringLiteral("0140"));
    // value(0) gives an empty text when the step has no lines, so the check fails cleanly instead
    // of reading past the end.
    EXPECT_TRUE(units->steps.front().would.value(0).startsWith(QStringLiteral("CREATE TABLE UNITS")))
        << test::text(stepLines(*units));
}

// A deadline that has passed leaves every group unplanned, and nothing is asked.
TEST_F(DryRun, OnceTheTimeIsSpentNoGroupIsAsked) {
    db::ConnectionOptions readOnly;
    readOnly.readOnly = true;
    { auto c = dbtest::connect(info_); dbtest::exec(*c, QStringLiteral("CREATE TABLE KEPT (IDN varchar(36))")); }
    db::Connection c(info_, readOnly);
    QueryOnlyExecutor ex(c, db::Engine::Sqlite);
    Schedule schedule;
    // The probe would succeed on this table, so with time left the group would count as present;
    // the deadline alone makes the difference.
    schedule.emplace_back(Group(tableGroup("1", "KEPT").probe("p", same("select IDN from KEPT where IDN = '-1'"))));
    // One second in the past, on the steady clock, which changes of the system time do not move.
    const auto plans = PlanNextCycle(ex, schedule, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(int(plans[0].outcome), int(Outcome::OutOfTime));
    // No query has had an answer, which shows that the deadline is checked before the first probe
    // and not after it.
    EXPECT_FALSE(ex.answered());
}
