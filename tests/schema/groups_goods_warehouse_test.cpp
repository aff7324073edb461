/*
 * Runs the goods warehouse schema groups in two ways. The scripted half puts one group in a runner
 * whose executor refuses chosen statements, then compares whether the group is done, which steps
 * were logged and which repair statements were sent. The SQLite half runs the whole family on a
 * real file and checks the resulting columns, keys and defaults. Refusals have to be scripted
 * before runSchedule, because the cycle meets them while it runs.
 */
#include "schema/groups_goods_warehouse.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::loggedSteps;
using zldr::test::RecordingExecutor;
using zldr::test::repairStatements;
using zldr::test::text;

namespace {

Group groupById(const QString& id) { return zldr::test::findGroup(GoodsWarehouseGroups(), id); }

// The schedule holds a single group, so each call and log line of a cycle belongs to the group
// under test.
struct Cycle : zldr::test::GroupCycle {
    explicit Cycle(const Group& g) : GroupCycle(Schedule{g}) {
        // A new database: every probe fails and so does the drop of the missing table.
        ex.fail(QStringLiteral("where idn = '-1'"), QStringLiteral("Invalid object name"));
        // The refused drop is logged but does not end the repair: the expected steps below still
        // have the create after it.
        ex.fail(QStringLiteral("DROP TABLE"), QStringLiteral("Cannot drop the table"));
    }
};

// Groups 62, 63, 64: create and unique constraint are one unit, key and index follow on
// their own, and the group is done after this one attempt.
struct OneAttemptCase {
    const char* id;
    // The four steps are listed in the order a new database logs them when both the create and the
    // key are refused.
    const char* probeStep;
    const char* dropStep;
    const char* createStep;
    const char* keyStep;
    const char* table;
    // With an index the group sends a fourth statement, and sends it even after a refused create.
    bool hasIndex;
};

const OneAttemptCase kOneAttempt[] = {
    {"62", "ExecuteDB002", "ExecuteDB002_1", "ExecuteDB002_2", "ExecuteDB002_3", "GOODS_WAREHOUSE_RISK", false},
    {"63", "ExecuteDBGOODS_ENT_RETURN", "ExecuteDBGOODS_ENT_RETURN_1", "ExecuteDBGOODS_ENT_RETURN_2", "ExecuteDBGOODS_ENT_RETURN_3", "GOODS_ENT_RETURN", true},
    {"64", "ExecuteDBENT_WAREHOUSE_RETURN", "ExecuteDBENT_WAREHOUSE_RETURN_1", "ExecuteDBENT_WAREHOUSE_RETURN_2", "ExecuteDBENT_WAREHOUSE_RETURN_3", "ENT_WAREHOUSE_RETURN", false},
};

TEST(GoodsWarehouseGroups, OneAttemptGroupsStayDoneAfterAFailedCreate) {
    for (const OneAttemptCase& c : kOneAttempt) {
        SCOPED_TRACE(c.id);
        Cycle cycle(groupById(c.id));
        const QString table = QString::fromLatin1(c.table);
        // The closing bracket ends the table name, so the refusal hits this create and no table
        // whose name merely starts the same way.
        cycle.ex.fail("CREATE TABLE [dbo].[" + table + "]", "Foreign key references invalid table 'dbo.WAREHOUSE'.");
        cycle.ex.fail("CONSTRAINT [PK_" + table + "]", "Cannot find the object");
        cycle.runner->runSchedule();

        EXPECT_TRUE(cycle.runner->isDone(c.id));
        // Four lines for four refusals. The index gets no line because nothing refuses it here.
        EXPECT_EQ(loggedSteps(cycle.log), QStringList({c.probeStep, c.dropStep, c.createStep, c.keyStep})) << text(cycle.log);
        // The unique constraint shares the create's unit and is skipped with it.
        const QStringList ran = repairStatements(cycle.ex.calls);
        EXPECT_FALSE(ran.join('\n').contains("ADD CONSTRAINT [U_")) << text(ran);
        EXPECT_EQ(ran.join('\n').contains("CREATE INDEX"), c.hasIndex) << text(ran);

        // Not even probed again in this process.
        cycle.ex.calls.clear();
        // The script would still refuse the probe, so an empty call list shows that the runner
        // itself remembers the group as done.
        cycle.runner->runSchedule();
        EXPECT_TRUE(cycle.ex.calls.isEmpty()) << text(cycle.ex.calls);
    }
}

TEST(GoodsWarehouseGroups, OneAttemptGroupsRunTheirUnitsInOrder) {
    for (const OneAttemptCase& c : kOneAttempt) {
        SCOPED_TRACE(c.id);
        Cycle cycle(groupById(c.id));
        cycle.runner->runSchedule();
        EXPECT_TRUE(cycle.runner->isDone(c.id));
        const QStringList ran = repairStatements(cycle.ex.calls);
        // Neither the probe nor the drop is in this list: create, unique constraint and primary
        // key make 3, the index makes 4. The assertion also guards the indexing below.
        ASSERT_EQ(ran.size(), c.hasIndex ? 4 : 3) << text(ran);
        EXPECT_TRUE(ran[0].startsWith("CREATE TABLE [dbo].[" + QString::fromLatin1(c.table) + "]("));
        EXPECT_TRUE(ran[0].endsWith(") ON [PRIMARY];"));
        EXPECT_TRUE(ran[1].contains("CONSTRAINT [U_")) << ran[1].toStdString();
        EXPECT_TRUE(ran[2].contains("CONSTRAINT [PK_")) << ran[2].toStdString();
        if (c.hasIndex) {
            // The index name is written out because group 63 is the one row with hasIndex set;
            // another such row would need its own name.
            EXPECT_TRUE(ran[3].startsWith("CREATE INDEX IFK_GOODS_ENT_RETURN_WAREHOUSE"));
        }
    }
}

// Group 8: the create counts; the follow-ups run only after it and never keep the group
// from being done.
TEST(GoodsWarehouseGroups, GoodsWarehouseFollowUpsDoNotDecideDone) {
    struct Case {
        const char* failing;
        QStringList steps;
        bool done;
        int followUps;  // statements run after the create
    };
    // 0031 and 0032 are the probe and the drop, refused in each row by Cycle. The third step tells
    // which statement was refused: 0035 the index, 0033 the unique constraint, 0036 the create.
    const Case cases[] = {
        {"CREATE INDEX IFK_GOODS_WAREHOUSE_WAREHOUSE", {"0031", "0032", "0035"}, true, 3},
        {"[U_GOODS_WAREHOUSE] UNIQUE CLUSTERED", {"0031", "0032", "0033"}, true, 3},
        {"CREATE TABLE [dbo].[GOODS_WAREHOUSE](", {"0031", "0032", "0036"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // A new cycle for each row keeps the refusal and the done state of one row out of the
        // next.
        Cycle cycle(groupById("8"));
        cycle.ex.fail(c.failing, "refused");
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("8"), c.done);
        EXPECT_EQ(loggedSteps(cycle.log), c.steps) << text(cycle.log);
        const QStringList ran = repairStatements(cycle.ex.calls);
        // A refused statement counts as sent. With the index refused the list holds 1 + 3 = 4
        // statements, with the create refused 1 + 0 = 1.
        ASSERT_EQ(ran.size(), 1 + c.followUps) << text(ran);
        EXPECT_TRUE(ran[0].startsWith("CREATE TABLE [dbo].[GOODS_WAREHOUSE]("));
    }
}

// ---- the SQLite forms on a real file

class GoodsWarehouseSqlite : public zldr::test::SqliteFamilyTest {
protected:
    GoodsWarehouseSqlite() : SqliteFamilyTest(GoodsWarehouseGroups) {}
    // The setup executor goes out of scope here, before the test body makes its own on the same
    // file.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Minimal stand-ins for the tables other families create.
        DbStatementExecutor setup(info);
        for (const char* t : {"GOODS", "WAREHOUSE", "ENT"})
            setup.execute(QString("create table %1 (IDN varchar(36) not null primary key)").arg(t));
        setup.execute("create table DEV (IDN varchar(128) not null primary key)");
        // Parent rows for the foreign keys: inserts below may name g1 and w1 and no other goods or
        // warehouse.
        setup.execute("insert into GOODS (IDN) values ('g1')");
        setup.execute("insert into WAREHOUSE (IDN) values ('w1')");
    }
};

TEST_F(GoodsWarehouseSqlite, CreatesFinalLayoutOnceThenOnlyProbes) {
    RecordingExecutor ex(info);
    QStringList log;
    // One pass is enough because the referenced tables exist already. It logs ten lines, a probe
    // and a drop for each of five tables.
    ASSERT_TRUE(runOnce(ex, log)) << text(log);
    // Only the table probes and the drops of the missing tables fail; group 59 finds its
    // columns in the new table.
    EXPECT_EQ(loggedSteps(log), QStringList({"0031", "0032", "0038", "0039", "ExecuteDB002", "ExecuteDB002_1",
                                             "ExecuteDBGOODS_ENT_RETURN", "ExecuteDBGOODS_ENT_RETURN_1",
                                             "ExecuteDBENT_WAREHOUSE_RETURN", "ExecuteDBENT_WAREHOUSE_RETURN_1"}))
        << text(log);

    // The lists compare in order, so moving a column fails the test just as losing one does.
    EXPECT_EQ(columns(ex, "GOODS_WAREHOUSE"),
              QStringList({"IDN", "IDN_GOODS", "IDN_WAREHOUSE", "PRICE", "BALANCE", "LBLKIND", "DISCNT_NM",
                           "DISCNT_PRCNT", "DISCNT_PRICE", "DISCNT_DATE_B", "DISCNT_DATE_E", "OPT_PRICE", "OPT_COUNT",
                           "NUM_BTN", "COUNTRY", "REF_1C", "last_idn_ent", "last_doc_num", "last_dt", "last_count",
                           "inway_count_1", "inway_count_2"}));
    // Only the number of columns is checked for this table, not their names.
    EXPECT_EQ(columns(ex, "GOODS_PRICECHECK").size(), 14);
    EXPECT_EQ(columns(ex, "GOODS_WAREHOUSE_RISK"), QStringList({"IDN", "IDN_GOODS", "IDN_WAREHOUSE"}));
    EXPECT_EQ(columns(ex, "GOODS_ENT_RETURN"), QStringList({"IDN", "IDN_GOODS", "IDN_ENT", "IDN_WAREHOUSE"}));
    EXPECT_EQ(columns(ex, "ENT_WAREHOUSE_RETURN"), QStringList({"IDN", "IDN_ENT", "IDN_WAREHOUSE"}));
    for (const char* index : {"IFK_GOODS_WAREHOUSE_WAREHOUSE", "IFK_GOODS_ENT_RETURN_WAREHOUSE"})
        EXPECT_TRUE(zldr::test::hasSqliteObject(ex, "index", index)) << index;

    // A new process run: every probe succeeds and nothing is repaired.
    expectNextRunChangesNothing();
}

TEST_F(GoodsWarehouseSqlite, KeysAndDefaultsOfTheFinalLayout) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log));

    // IDN is left out, so the insert works only if the table fills its own key.
    ex.execute("insert into GOODS_WAREHOUSE (IDN_GOODS, IDN_WAREHOUSE) values ('g1', 'w1')");
    EXPECT_THROW(ex.execute("insert into GOODS_WAREHOUSE (IDN_GOODS, IDN_WAREHOUSE) values ('g1', 'w1')"), db::DbError);
    // SQLite enforces foreign keys per connection and by default not at all, so this refusal also
    // shows that the executor's connection has them switched on.
    EXPECT_THROW(ex.execute("insert into GOODS_WAREHOUSE (IDN_GOODS, IDN_WAREHOUSE) values ('nope', 'w1')"), db::DbError);
    const LookupRows gw = ex.lookup("select PRICE, BALANCE, LBLKIND from GOODS_WAREHOUSE");
    // One row proves that both refused inserts left nothing behind.
    ASSERT_EQ(gw.rows.size(), 1u);
    EXPECT_EQ(gw.rows[0][1].toInt(), 0);
    EXPECT_EQ(gw.rows[0][2].toInt(), 0);

    // Two seconds of slack, because a time stored in whole seconds can lie before the moment it
    // was taken: 10:00:00.9 becomes 10:00:00.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    ex.execute("insert into GOODS_PRICECHECK (IDN_GOODS, IDN_WAREHOUSE) values ('g1', 'w1')");
    const LookupRows pc = ex.lookup("select TTYPE, DATE_INS from GOODS_PRICECHECK");
    ASSERT_EQ(pc.rows.size(), 1u);
    EXPECT_EQ(pc.rows[0][0].toInt(), 0);
    const QDateTime inserted = db::parseSqliteDateTime(pc.rows[0][1].toString());
    ASSERT_TRUE(inserted.isValid()) << pc.rows[0][1].toString().toStdString();
    EXPECT_GE(inserted, before);

    ex.execute("insert into GOODS_WAREHOUSE_RISK (IDN_GOODS, IDN_WAREHOUSE) values ('g1', 'w1')");
    // The pair of goods and warehouse may occur once in this table too.
    EXPECT_THROW(ex.execute("insert into GOODS_WAREHOUSE_RISK (IDN_GOODS, IDN_WAREHOUSE) values ('g1', 'w1')"), db::DbError);
}

}  // namespace
