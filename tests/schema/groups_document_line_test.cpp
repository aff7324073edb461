/*
 * Tests the groups that DocumentLineGroups() returns, first against scripted answers and then on a
 * SQLite file. The scripted tests put one group in a GroupCycle, set which statements fail, run
 * the schedule and compare the done mark, the logged steps and the statements sent. Failure rules
 * must be set before runSchedule(), because the checks read what that run left in cycle.log and
 * cycle.ex. The DocumentLineSqlite tests run the groups on a file where SetUp has already made
 * GOODS, then read back columns, defaults and keys.
 */
#include "schema/groups_document_line.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::executedStatements;
using zldr::test::loggedSteps;
using zldr::test::RecordingExecutor;
using zldr::test::text;

namespace {

// Builds the group list anew on each call, so every case starts from a fresh group and no state
// passes from one case to the next.
Group groupById(const QString& id) { return zldr::test::findGroup(DocumentLineGroups(), id); }

using Cycle = zldr::test::GroupCycle;

// Group 11b: the key shares the create's unit, which counts as soon as the create ran;
// the unique constraint is a step of its own.
TEST(DocumentLineGroups, DocDscrnCountsOnceCreated) {
    // failing is a piece of statement text: whatever statement contains it is refused. steps are
    // the step names expected in the log, in order.
    struct Case {
        const char* failing;
        QStringList steps;
        bool done;
        QStringList ran;  // beginnings of the statements after the drop
    };
    const QString create = QStringLiteral("CREATE TABLE [dbo].[DOC_DSCRN](");
    const QString key = QStringLiteral("ALTER TABLE [dbo].[DOC_DSCRN] ADD CONSTRAINT [PK_DOC_DSCRN]");
    const QString unique = QStringLiteral("ALTER TABLE [DBO].[DOC_DSCRN] ADD CONSTRAINT [U_DOC_DSCRN]");
    // Create and key both log 0060, so the log alone cannot tell them apart. A refused key gives
    // done = true with all three statements sent; a refused create gives done = false, and the key
    // is skipped while the unique constraint is still tried.
    const Case cases[] = {
        {"nothing", {"0058", "0059"}, true, {create, key, unique}},
        {"[PK_DOC_DSCRN]", {"0058", "0059", "0060"}, true, {create, key, unique}},
        {"[U_DOC_DSCRN]", {"0058", "0059", "0061"}, true, {create, key, unique}},
        {"CREATE TABLE", {"0058", "0059", "0060"}, false, {create, unique}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Cycle cycle(Schedule{groupById("11b")});
        // These two rules hold in every case: the probe fails (0058), so the group goes on to
        // create, and the drop fails (0059), which must not stop the create.
        cycle.ex.fail(QStringLiteral("where idn = '-1'"), QStringLiteral("Invalid object name 'dbo.DOC_DSCRN'."));
        cycle.ex.fail(QStringLiteral("DROP TABLE"), QStringLiteral("Cannot drop the table 'dbo.DOC_DSCRN'"));
        cycle.ex.fail(c.failing, QStringLiteral("refused"));
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("11b"), c.done);
        EXPECT_EQ(loggedSteps(cycle.log), c.steps) << text(cycle.log);
        // The drop is the first statement sent, so mid(1) leaves the create and what follows.
        // Refused statements are recorded too, which is why a failing key still appears in ran.
        const QStringList ran = executedStatements(cycle.ex.calls).mid(1);
        // Must be fatal: the loop below indexes c.ran by the size of ran, so unequal sizes could
        // read past its end.
        ASSERT_EQ(ran.size(), c.ran.size()) << text(ran);
        for (int i = 0; i < ran.size(); ++i) EXPECT_TRUE(ran[i].startsWith(c.ran[i])) << ran[i].toStdString();
    }
}

// Group 11d on an older DOC_LINE: nineteen columns in the order of the table; a column that
// is already there keeps the group for the next cycle, whose probe then finds everything.
TEST(DocumentLineGroups, DocLineColumnsInOrderWithRepeatedStepNames) {
    const QStringList columns = {"DOC_OWNER", "DOC_OWNER_NUMBER", "CODE_PERSONAL_INS", "DSCRN_PARAM", "SCAN_GOODS",
                                 "GOODS_SHOWCASE", "HGOODS_SHOWCASE", "PRICE_SHOWCASE", "HPRICE_SHOWCASE", "AUTOASSEMBL",
                                 "SN_STOR", "UNIT_NM", "COUNT_PACK", "NEW_GOODS", "CMT", "ENTER_IDN", "ENTER_BARCODE",
                                 "ENTER_ARTICUL", "ENTER_NAME"};
    struct Case {
        const char* failing;
        QStringList steps;
        bool done;
    };
    // A null failing adds no rule, so the failed probe 0066 is the sole log entry. In the other
    // rows one column is refused, which adds its own step name and leaves the group not done.
    const Case cases[] = {
        {nullptr, {"0066"}, true},
        {"[DSCRN_PARAM]", {"0066", "00671"}, false},  // the second step of that name
        {"add [SCAN_GOODS]", {"0066", "00672"}, false},
        {"ENTER_NAME", {"0066", "0077"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing ? c.failing : "nothing");
        Cycle cycle(Schedule{groupById("11d")});
        // The limit of 1 makes the probe fail in the first cycle and pass in the second. The
        // column rule below has no limit, so the second cycle can succeed only by sending no
        // column again.
        cycle.ex.fail(QStringLiteral("where type = '-1'"), QStringLiteral("Invalid column name 'DOC_OWNER'."), 1);
        if (c.failing) cycle.ex.fail(c.failing, QStringLiteral("Column names in each table must be unique."));
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("11d"), c.done);
        EXPECT_EQ(loggedSteps(cycle.log), c.steps) << text(cycle.log);
        const QStringList ran = executedStatements(cycle.ex.calls);
        // All nineteen statements are expected even when one is refused: a failing column does not
        // stop those after it.
        ASSERT_EQ(ran.size(), columns.size()) << text(ran);
        for (int i = 0; i < columns.size(); ++i)
            EXPECT_TRUE(ran[i].contains(" add " + columns[i]) || ran[i].contains(" add [" + columns[i] + "]")) << ran[i].toStdString();
        cycle.runner->runSchedule();
        EXPECT_TRUE(cycle.runner->isDone("11d"));
    }
}

// ---- the SQLite forms on a real file

const QStringList kDocLineColumns = {
    "TYPE", "DATE", "NUMBER", "LINENUM", "IDN", "COUNT_PLAN", "COUNT_FACT", "PRICE_RETAIL", "PRICE_SUPPLIER", "BARCODE",
    "PRINTPRICE", "DOC_OWNER", "DOC_OWNER_NUMBER", "CODE_PERSONAL_INS", "DSCRN_PARAM", "SCAN_GOODS", "GOODS_SHOWCASE",
    "HGOODS_SHOWCASE", "PRICE_SHOWCASE", "HPRICE_SHOWCASE", "AUTOASSEMBL", "SN_STOR", "UNIT_NM", "COUNT_PACK", "NEW_GOODS",
    "CMT", "ENTER_IDN", "ENTER_BARCODE", "ENTER_ARTICUL", "ENTER_NAME", "REF_1C", "REF_DOC", "count_sale", "count_plan_sale",
    "dscn", "SUMPAY", "PRINTPRICE_RETAIL"};

// Hands the family to the base fixture as a function, while the file and the connection details
// come from the base as dir and info.
class DocumentLineSqlite : public zldr::test::SqliteFamilyTest {
protected:
    DocumentLineSqlite() : SqliteFamilyTest(DocumentLineGroups) {}
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        DbStatementExecutor setup(info);
        // GOODS has to exist with a row in it because FK_DOC_LINE_IDN ties DOC_LINE.IDN to it;
        // 'g1' is the one goods key the inserts below can use.
        setup.execute("create table GOODS (IDN varchar(36) not null primary key)");
        setup.execute("insert into GOODS (IDN) values ('g1')");
    }

    // name -> declared type
    static QMap<QString, QString> declaredTypes(DbStatementExecutor& ex, const QString& table) {
        QMap<QString, QString> out;
        for (const auto& row : ex.lookup("PRAGMA table_info(" + table + ")").rows) out[row.at(1).toString()] = row.at(2).toString();
        return out;
    }
};

TEST_F(DocumentLineSqlite, CreatesFinalLayoutOnceThenOnlyProbes) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log)) << text(log);
    // A successful first run still logs three failures, since neither table exists yet: 0058 and
    // 0059 are the probe and the drop of DOC_DSCRN, as in the scripted test of group 11b.
    EXPECT_EQ(loggedSteps(log), QStringList({"ExecuteDBDOC_LINE", "0058", "0059"})) << text(log);
    EXPECT_EQ(columns(ex, "DOC_LINE"), kDocLineColumns);
    EXPECT_EQ(columns(ex, "DOC_DSCRN"), QStringList({"IDN", "DOC_TYPE", "IDN_PARAM", "NM"}));

    expectNextRunChangesNothing();
}

TEST_F(DocumentLineSqlite, KeysAndDefaultsOfTheFinalLayout) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log));
    ex.execute("insert into DOC_DSCRN (DOC_TYPE, IDN_PARAM, NM) values ('ПРИХОД', 1, 'Брак')");
    ex.execute("insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN) values ('ПРИХОД', '2024-05-01 10:00:00', 'N1', 1, 'g1')");
    const LookupRows line = ex.lookup("select SN_STOR, dscn, SUMPAY, PRINTPRICE_RETAIL, AUTOASSEMBL from DOC_LINE");
    ASSERT_EQ(line.rows.size(), 1u);
    for (const QVariant& v : line.rows[0]) EXPECT_EQ(v.toInt(), 0);

    // Each statement breaks one rule. The first repeats type and parameter under another NM, the
    // second repeats the whole line, and the third takes the free line number 2 so that only the
    // unknown goods 'gx' is left to refuse. SQLite checks that last one only on a connection with
    // foreign keys switched on.
    const char* refused[] = {
        "insert into DOC_DSCRN (DOC_TYPE, IDN_PARAM, NM) values ('ПРИХОД', 1, 'Again')",                               // U_DOC_DSCRN
        "insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN) values ('ПРИХОД', '2024-05-01 10:00:00', 'N1', 1, 'g1')",  // PK_DOC_LINE
        "insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN) values ('ПРИХОД', '2024-05-01 10:00:00', 'N1', 2, 'gx')",  // FK_DOC_LINE_IDN
    };
    for (const char* sql : refused) EXPECT_THROW(ex.execute(sql), db::DbError) << sql;
}

// DOC_LINE belongs to the accounting side: an embedded one made by hand without the
// server's columns gets them, at their final widths, and keeps its rows.
TEST_F(DocumentLineSqlite, HandMadeDocLineGetsTheServersColumns) {
    {
        DbStatementExecutor setup(info);
        setup.execute("create table DOC_LINE (TYPE varchar(50), DATE datetime, NUMBER varchar(20), LINENUM int, IDN varchar(36), "
                      "COUNT_PLAN decimal(15,3), COUNT_FACT decimal(15,3), PRICE_RETAIL decimal(15,2), "
                      "PRICE_SUPPLIER decimal(15,2), BARCODE varchar(256), PRINTPRICE int)");
        setup.execute("insert into DOC_LINE (TYPE, NUMBER, LINENUM, IDN) values ('ПРИХОД', 'N1', 1, 'g1')");
    }
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log)) << text(log);
    // ExecuteDBDOC_LINE is absent here because the table is found and not created. 0066 is the
    // probe of group 11d, which now fails on the missing columns and leads to their being added.
    EXPECT_EQ(loggedSteps(log), QStringList({"0058", "0059", "0066", "0110", "0245", "0255"})) << text(log);
    const QMap<QString, QString> cols = declaredTypes(ex, "DOC_LINE");
    for (const QString& c : kDocLineColumns) {
        if (c == "SUMPAY") continue;  // comes with the header groups
        EXPECT_TRUE(cols.contains(c)) << c.toStdString();
    }
    EXPECT_EQ(cols.value("ENTER_NAME"), "varchar(256)");
    // The row was written before SN_STOR existed, so its 0 has to come from the way the column was
    // added.
    EXPECT_EQ(ex.lookup("select SN_STOR from DOC_LINE where NUMBER = 'N1'").rows.at(0).at(0).toInt(), 0);
}

}  // namespace
