/*
 * Checks the warehouse, staff, supplier and device groups of the schema schedule in two ways. The
 * first tests run a single group through the runner over a scripted executor, make its probe and
 * chosen statements fail, and compare the done mark, the logged steps and the order of the writes.
 * The later tests run the whole staff family on a real SQLite file and compare columns, indexes,
 * defaults and constraints. Both ways read the same group declarations, so a changed statement,
 * step name or counting rule shows up here.
 */
#include "schema/groups_staff.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::loggedSteps;
using zldr::test::RecordingExecutor;
using zldr::test::text;

namespace {

Group groupById(const QString& id) { return zldr::test::findGroup(StaffGroups(), id); }

// The calls of a cycle that changed something or opened a transaction.
QStringList writes(const QStringList& calls) {
    // Probes, lookups and rollbacks are left out. The "exec " prefix is cut off and transaction
    // marks get a '#', so begin, exec X, commit becomes #begin, X, #commit, and a mark cannot be
    // mistaken for the same word inside a statement.
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(QStringLiteral("exec ")) || c == QLatin1String("begin") || c == QLatin1String("commit"))
            out << (c.startsWith(QStringLiteral("exec ")) ? c.mid(5) : QLatin1Char('#') + c);
    return out;
}

using Cycle = zldr::test::GroupCycle;

const QString kAlreadyThere = QStringLiteral("Column names in each table must be unique.");

// Column groups whose steps do not all count, or count inside a unit.
struct ColumnCase {
    const char* name;
    const char* id;
    QStringList failing;      // statement fragments that fail
    QStringList steps;        // logged steps after the probe's
    // The mark after the first cycle; the second cycle has to end with it set in each case.
    bool done;
    QStringList mustRun;      // fragments of writes that must have run, in this order
    QStringList mustNotRun;
};

const ColumnCase kColumnCases[] = {
    // A WAREHOUSE made by group 19 already has IDN_PARENT, TTYPE and the parent key.
    {"WarehouseFromGroup19", "20", {"add [IDN_PARENT]", "add [TTYPE]", "[FK_WAREHOUSE_PARENT]"},
     {"0149", "0150", "0151"}, false, {"add [BEGIN_SHELF_LIFE]", "set BEGIN_SHELF_LIFE = 180 where ttype = 1"}, {}},
    // The parent key is not counted: without it the other three still complete the group.
    {"WarehouseKeyFailsAlone", "20", {"[FK_WAREHOUSE_PARENT]"}, {"0151"}, true,
     {"add [IDN_PARENT]", "add [TTYPE]", "[FK_WAREHOUSE_PARENT]", "add [BEGIN_SHELF_LIFE]", "set BEGIN_SHELF_LIFE = 180"}, {}},
    {"WarehouseShelfLifeFillSkippedWithItsColumn", "20", {"add [BEGIN_SHELF_LIFE]"}, {"0152"}, false, {}, {"set BEGIN_SHELF_LIFE"}},
    // CAN_RETURN counts once it is added; its fill runs in a transaction of its own.
    {"EntCanReturnFilled", "42", {}, {}, true,
     {"add [SETL_ACC_BANK]", "add [CAN_RETURN]", "#begin", "set [CAN_RETURN] = 0", "#commit"}, {}},
    {"EntCanReturnFillFailsButCounts", "42", {"set [CAN_RETURN] = 0"}, {"02241"}, true,
     {"add [CAN_RETURN]", "#begin", "set [CAN_RETURN] = 0"}, {"#commit"}},
    {"EntCanReturnNotAdded", "42", {"add [CAN_RETURN]"}, {"02241"}, false, {"add [SETL_ACC_BANK]"}, {"set [CAN_RETURN]", "#begin"}},
    // A DEV made by group 22 has all but SERIALNUM; the old key's drop fails unlogged.
    {"DevFromGroup22", "56",
     {"ADD WARDEF", "ADD IDN_WAREHOUSE", "[MANUFACTURER]", "[MODEL]", "[TYPE_DEV]", "[PERSONAL_CODE]", "[PERSONAL_NAME]", "[DT_IN]",
      "[DT_OUT]", "[SOFT_VER]", "DROP CONSTRAINT FK_DEV_IDN_WAREHOUSE"},
     {"0308", "0309", "03091", "03092", "03093", "03094", "03095", "03096", "03097", "03098"}, false,
     {"ADD SERIALNUM varchar(500)"}, {"set wardef = 0"}},
    {"DevOlderLayout", "56", {"DROP CONSTRAINT FK_DEV_IDN_WAREHOUSE"}, {}, true,
     {"ADD WARDEF int default 0", "update dbo.DEV set wardef = 0", "ADD IDN_WAREHOUSE", "DROP CONSTRAINT", "[MANUFACTURER]",
      "ADD SERIALNUM"},
     {}},
    {"PersonalKeyMissingWarehouse", "57", {"FK_PERSONAL_IDN_WAREHOUSE"}, {"0314"}, false, {"ADD IDN_WAREHOUSE"}, {}},
    {"WarehouseCodeOfTheAccountingSystem", "20a", {}, {}, true, {"add [CODE_ACSYS] [varchar](36)"}, {}},
};

TEST(StaffGroups, ColumnGroupsCountAsDeclared) {
    for (const ColumnCase& c : kColumnCases) {
        SCOPED_TRACE(c.name);
        Cycle cycle(Schedule{groupById(c.id)});
        // The probe fails once. In the second cycle it passes, which is how a group that ended
        // short in the first cycle still becomes done without its failing steps being tried again.
        cycle.ex.fail(QStringLiteral("= '-1'"), QStringLiteral("Invalid column name"), 1);
        for (const QString& f : c.failing) cycle.ex.fail(f, kAlreadyThere);
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone(c.id), c.done);
        // The first logged step is the probe's own failure, so it is cut off before comparing. A
        // failure that is meant to stay unlogged, like the drop of FK_DEV_IDN_WAREHOUSE, must not
        // show up here.
        EXPECT_EQ(loggedSteps(cycle.log).mid(1), c.steps) << text(cycle.log);

        const QStringList ran = writes(cycle.ex.calls);
        int from = 0;
        for (const QString& f : c.mustRun) {
            // The search starts after the previous match, so one write cannot satisfy two
            // fragments, and other writes may stand between them. For EntCanReturnFilled this puts
            // #begin before the fill and #commit after it.
            int at = from;
            while (at < ran.size() && !ran[at].contains(f, Qt::CaseInsensitive)) ++at;
            EXPECT_LT(at, ran.size()) << "not run in order: " << f.toStdString() << "\n" << text(ran);
            // After a miss this lands past the end, so the fragments that follow are reported too;
            // the first message is the one to read.
            from = at + 1;
        }
        for (const QString& f : c.mustNotRun) EXPECT_FALSE(ran.join('\n').contains(f, Qt::CaseInsensitive)) << f.toStdString();

        // The next cycle finds the work present.
        cycle.runner->runSchedule();
        EXPECT_TRUE(cycle.runner->isDone(c.id));
    }
}

TEST(StaffGroups, DevFollowUpsNeedTheCreateAndNeverDecideDone) {
    struct Case {
        const char* failing;
        QStringList steps;
        bool done;
        int followUps;
    };
    const Case cases[] = {
        {"CONSTRAINT FK_DOC_HEADER_DEV", {"0157", "0159"}, true, 2},
        {"CREATE INDEX IFK_DOC_HEADER_DEV", {"0157", "0160"}, true, 2},
        {"CREATE TABLE dbo.DEV(", {"0157", "0161"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Cycle cycle(Schedule{groupById("22")});
        // This failure has no count, and the drop is not scripted to fail, which is why the
        // expected steps begin with the probe's 0157 and hold none for the drop.
        cycle.ex.fail(QStringLiteral("where idn = '-1'"), QStringLiteral("Invalid object name 'dbo.dev'."));
        cycle.ex.fail(c.failing, QStringLiteral("refused"));
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("22"), c.done);
        EXPECT_EQ(loggedSteps(cycle.log), c.steps) << text(cycle.log);
        // No DEV yet: the drop runs (and here succeeds), then the create.
        const QStringList ran = writes(cycle.ex.calls);
        // The drop and the create come first, then the follow-ups, failed ones included. With a
        // refused key the size is 2 + 2 = 4, as the index is still tried; with a refused create it
        // stays 2. It is an ASSERT because ran[0] and ran[1] are read next.
        ASSERT_EQ(ran.size(), 2 + c.followUps) << text(ran);
        EXPECT_EQ(ran[0], "DROP TABLE dbo.dev;");
        EXPECT_TRUE(ran[1].startsWith("CREATE TABLE dbo.DEV(\n"));
        EXPECT_TRUE(ran[1].endsWith("CONSTRAINT U_DEV UNIQUE (PRF),\n    CONSTRAINT PK_DEV PRIMARY KEY (IDN)\n);"));
    }
}

TEST(StaffGroups, AccountingSideTablesAreLeftAloneOnSqlServer) {
    for (const char* id : {"acc_PERSONAL", "acc_MERCHA"}) {
        SCOPED_TRACE(id);
        Cycle cycle(Schedule{groupById(id)});
        cycle.ex.fail(QString(), QStringLiteral("must not be asked"));
        cycle.runner->runSchedule();
        EXPECT_TRUE(cycle.runner->isDone(id));
        // Probes are recorded as calls too, so an empty list means that the groups were marked
        // done without even asking the server.
        EXPECT_TRUE(cycle.ex.calls.isEmpty()) << text(cycle.ex.calls);
    }
}

// ---- the SQLite forms on a real file

class StaffSqlite : public zldr::test::SqliteFamilyTest {
protected:
    StaffSqlite() : SqliteFamilyTest(StaffGroups) {}
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Stand-in for the header table of another family (group 22 indexes its IDDEV).
        DbStatementExecutor setup(info);
        // This has to exist before the groups run: without the table SQLite would refuse the index
        // on IDDEV, and that step would turn up in the log compared below.
        setup.execute("create table DOC_HEADER (TYPE varchar(50), IDDEV varchar(128))");
    }
};

TEST_F(StaffSqlite, CreatesFinalLayoutOnceThenOnlyProbes) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log)) << text(log);
    // A new table gives two failures, the probe and the drop of a table that is not there, such as
    // 0157 and 0158 for DEV. PERSONAL and MERCHA log a single step. No step of the column groups
    // appears, so none of theirs failed.
    EXPECT_EQ(loggedSteps(log), QStringList({"ExecuteDBPERSONAL", "ExecuteDBMERCHA", "0024", "0025", "0142", "0143", "0153",
                                             "0154", "0157", "0158", "0173", "0174"}))
        << text(log);

    EXPECT_EQ(columns(ex, "PERSONAL"), QStringList({"IDN", "CODE", "NAME", "IDN_WAREHOUSE"}));
    EXPECT_EQ(columns(ex, "MERCHA"), QStringList({"IDN", "CODE", "NAME"}));
    EXPECT_EQ(columns(ex, "PERSONAL_WAREHOUSE"), QStringList({"IDN", "IDN_PERSONAL", "IDN_WAREHOUSE", "REF_1C", "barcode"}));
    EXPECT_EQ(columns(ex, "WAREHOUSE"),
              QStringList({"IDN", "IDN_PARENT", "TTYPE", "CODE", "NM", "BEGIN_SHELF_LIFE", "CODE_ACSYS"}));
    EXPECT_EQ(columns(ex, "WAREHOUSE_CELLS"), QStringList({"IDN", "CODE", "NM", "IDN_WAREHOUSE"}));
    EXPECT_EQ(columns(ex, "ENT"), QStringList({"IDN", "CODE", "NM", "SNM", "EDRPOUINN", "ADDRESS", "NM_BANK", "MFO_BANK",
                                               "SETL_ACC_BANK", "CAN_RETURN"}));
    EXPECT_EQ(columns(ex, "DEV"), QStringList({"IDN", "PRF", "MANUFACTURER", "MODEL", "TYPE_DEV", "SOFT_VER", "PERSONAL_CODE",
                                               "PERSONAL_NAME", "DT_IN", "DT_OUT", "IDN_WAREHOUSE", "WARDEF", "SERIALNUM"}));
    for (const char* index : {"IFK_PERSONAL_WAREHOUSE_WAREHOUSE", "IFK_DOC_HEADER_DEV", "IFK_WAREHOUSE_CELLS"})
        EXPECT_TRUE(zldr::test::hasSqliteObject(ex, "index", index)) << index;

    expectNextRunChangesNothing();
}

TEST_F(StaffSqlite, KeysAndDefaultsOfTheFinalLayout) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log));
    // Parents go in before the row that refers to them. Columns with defaults, such as TTYPE and
    // CAN_RETURN, are left out so that the table has to fill them.
    ex.execute("insert into WAREHOUSE (IDN, NM) values ('w1', 'Main')");
    ex.execute("insert into PERSONAL (IDN, CODE, NAME) values ('p1', '17', 'Ivanova')");
    ex.execute("insert into DEV (IDN, PRF) values ('d1', 'ТДАА')");
    ex.execute("insert into ENT (IDN, CODE, NM, EDRPOUINN) values ('e1', 1, 'Supplier', '123')");
    ex.execute("insert into PERSONAL_WAREHOUSE (IDN_PERSONAL, IDN_WAREHOUSE) values ('p1', 'w1')");

    const LookupRows w = ex.lookup("select TTYPE, BEGIN_SHELF_LIFE from WAREHOUSE");
    EXPECT_EQ(w.rows.at(0).at(0).toInt(), 1);
    EXPECT_EQ(w.rows.at(0).at(1).toInt(), 180);
    EXPECT_EQ(ex.lookup("select CAN_RETURN from ENT").rows.at(0).at(0).toInt(), 0);
    EXPECT_EQ(ex.lookup("select WARDEF from DEV").rows.at(0).at(0).toInt(), 0);

    // Each statement breaks one rule and keeps clear of the others: e2 has a new code 2 but
    // repeats '123', while e3 has a new '456' but repeats code 1.
    const char* refused[] = {
        "insert into DEV (IDN, PRF) values ('d2', 'ТДАА')",                                       // U_DEV
        "insert into ENT (IDN, CODE, NM, EDRPOUINN) values ('e2', 2, 'Other', '123')",             // U_ENT_EDRPOUINN
        "insert into ENT (IDN, CODE, NM, EDRPOUINN) values ('e3', 1, 'Other', '456')",             // U_ENT_CODE
        "insert into PERSONAL_WAREHOUSE (IDN_PERSONAL, IDN_WAREHOUSE) values ('p1', 'w1')",        // U_PERSONAL_WAREHOUSE
        "insert into PERSONAL_WAREHOUSE (IDN_PERSONAL, IDN_WAREHOUSE) values ('p1', 'nowhere')",   // FK to WAREHOUSE
        "insert into WAREHOUSE_CELLS (IDN, CODE, NM, IDN_WAREHOUSE) values ('c1', 1, 'A1', 'nowhere')",
        "update PERSONAL set IDN_WAREHOUSE = 'nowhere'",                                          // FK_PERSONAL_IDN_WAREHOUSE
    };
    // SQLite leaves foreign key checks off by default, so the 'nowhere' rows also show that this
    // connection has them on. The update needs the p1 row from above, because an update that
    // touches no row would not throw.
    for (const char* sql : refused) EXPECT_THROW(ex.execute(sql), db::DbError) << sql;
}

}  // namespace
