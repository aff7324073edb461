/*
 * Checks the groups of GoodsCatalogueGroups() by the exact calls they make and by the tables they
 * leave. Each row of cases() scripts the answers of an executor and lists the expected result per
 * pass, the calls and the error texts; one parameterised test runs them all. A further test pins
 * the order of the groups and their counts. The last one runs the whole family twice on a SQLite
 * file, where the second pass depends on what the first one left there.
 */
#include "schema/groups_goods_catalogue.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr::schema;
using zldr::test::ScriptedExecutor;
using zldr::test::columnNames;
using zldr::test::declaredType;
using zldr::test::expectLines;
using zldr::test::runFamilyOnce;
using zldr::test::RecordingExecutor;

namespace {

// Builds the expected text with the same SchemaErrorText the schema code offers, so a row in
// cases() needs to name just the step and the message.
QString err(const QString& step, const QString& message) { return SchemaErrorText(step, message); }

using Case = zldr::test::FamilyCase;

// An asterisk in an expected call stands for any text. The trial value is 36 characters long, so
// the insert fails on a narrower IDN column. The batch opens and rolls back its own transaction,
// so a trial that passes leaves no row behind.
const QString kTrial = "exec BEGIN TRANSACTION;\rinsert into dbo.GOODS(IDN, *'123456789012345678901234567890123456'*;\rROLLBACK TRANSACTION;";
const QString kTooLong = "String or binary data would be truncated.";
// This look-up is expected whether or not the key exists; the rows scripted for it decide if the
// drop follows.
const QString kNoFkLookup = "lookup SELECT name FROM sys.objects WHERE name = 'FK_DOC_LINE_IDN'";

// The repair of group 25 after a failed trial, in its order; docLineKey: the look-up found
// FK_DOC_LINE_IDN, so it is dropped before the columns are widened.
QStringList widenKeys(bool docLineKey) {
    // The trial row is deleted first, as the failed batch may not have reached its rollback.
    // Foreign keys go before PK_GOODS because SQL Server will not drop a primary key that is still
    // referenced.
    QStringList calls = {"exec delete from dbo.GOODS where idn = '123456789012345678901234567890123456';",
                         "exec BEGIN TRANSACTION;\rALTER TABLE [DBO].[BARCODES_UNIT] DROP CONSTRAINT [FK_BARCODES_UNIT_IDN];*",
                         "exec BEGIN TRANSACTION;\rALTER TABLE [DBO].[BARCODES] DROP CONSTRAINT [FK_BARCODES_IDN];*", kNoFkLookup};
    if (docLineKey) calls << "exec BEGIN TRANSACTION;\rALTER TABLE [dbo].[DOC_LINE] DROP CONSTRAINT [FK_DOC_LINE_IDN];\rCOMMIT TRANSACTION;";
    // Ten calls follow in either case: drop the primary key, widen five columns, then add the
    // primary key before the three foreign keys that refer to it. FK_DOC_LINE_IDN is added even
    // when the look-up found none, so the list has 14 calls without that key and 15 with it.
    calls << "exec *[GOODS] DROP CONSTRAINT [PK_GOODS];*"
          << "exec *[GOODS] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;*"
          << "exec *[DOC_LINE] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;*"
          << "exec *[BARCODES] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;*"
          << "exec *[BARCODES] ALTER COLUMN [BARCODE] VARCHAR(36) NOT NULL;*"
          << "exec *[BARCODES_UNIT] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;*"
          << "exec *[GOODS] ADD CONSTRAINT [PK_GOODS] PRIMARY KEY CLUSTERED*"
          << "exec *[DOC_LINE] ADD CONSTRAINT [FK_DOC_LINE_IDN] FOREIGN KEY*"
          << "exec *[BARCODES] ADD CONSTRAINT [FK_BARCODES_IDN] FOREIGN KEY*"
          << "exec *[BARCODES_UNIT] ADD CONSTRAINT [FK_BARCODES_UNIT_IDN] FOREIGN KEY*";
    return calls;
}

// In the result string each sign is one pass: + for done, - for not done. Calls of all passes
// stand in one list, so "++" with a single trial means the second pass sent nothing, while "-+"
// shows the work of both. Plain begin, commit and rollback are calls on the executor; a
// transaction written inside a batch is part of an exec entry.
std::vector<Case> cases() {
    return {
        {"KeyTrialPassesAndIsRolledBack", "25", [](ScriptedExecutor&) {}, "++", {"begin", kTrial, "rollback"}, {}},
        // A failing trial leaves its transaction open for the repair; a step that fails (a
        // key that is not there) does not stop the next, and the group is done after this
        // one attempt.
        {"KeyTrialFailsKeysAreWidenedOnce", "25",
         [](ScriptedExecutor& x) {
             // Neither rule has a limit, yet each error is expected once: the group is done after
             // the first pass, so the second never meets them.
             x.fail("insert into dbo.GOODS", kTooLong).fail("DROP CONSTRAINT [FK_BARCODES_UNIT_IDN]", "not a constraint");
             // One returned row means the key exists, which matches widenKeys(true). The closing
             // quote in the pattern ties it to the look-up, since the ALTER statements write the
             // name in brackets.
             x.rows("FK_DOC_LINE_IDN'", {"name"}, {{"FK_DOC_LINE_IDN"}});
         },
         "++", QStringList{"begin", kTrial} + widenKeys(true) + QStringList{"commit"},
         {err("ExecuteDBALTERCOLUMN36", kTooLong), err("ExecuteDBALTERCOLUMN36_2", "not a constraint")}},
        {"KeyTrialFailsWithoutDocLineKey", "25", [](ScriptedExecutor& x) { x.fail("insert into dbo.GOODS", kTooLong); }, "+",
         QStringList{"begin", kTrial} + widenKeys(false) + QStringList{"commit"}, {err("ExecuteDBALTERCOLUMN36", kTooLong)}},
        {"KeyRepairCommitFailureKeepsMarkClear", "25",
         [](ScriptedExecutor& x) { x.fail("insert into dbo.GOODS", kTooLong, 1).fail("#commit", "connection lost", 1); }, "-+",
         QStringList{"begin", kTrial} + widenKeys(false) + QStringList{"commit", kTrial, "rollback"},
         {err("ExecuteDBALTERCOLUMN36", kTooLong), err("ExecuteDBALTERCOLUMN36_7", "connection lost")}},
        // The goods group column counts once added, even when its key cannot be made.
        {"GoodsGroupColumnCountsWithoutItsKey", "11g",
         [](ScriptedExecutor& x) {
             // The refused key logs 0100, and the remaining eight columns are still sent. The
             // group is done in one pass because all nine columns were added.
             x.fail("from dbo.GOODS where idn", "Invalid column name 'BALANCE'", 1).fail("[FK_GOODS_GROUP]", "no GOODS_GROUP");
         },
         "+",
         {"probe select BALANCE*", "exec alter table dbo.GOODS add IDN_GOODS_GROUP varchar(36);", "exec *[FK_GOODS_GROUP]*",
          "exec *[RISK]*", "exec *TNGWGHT*", "exec *PRODUCT*", "exec *COUNTRY*", "exec *REF_1C*", "exec *SNAME*", "exec *SN INT*",
          "exec *BALANCE*"},
         {err("0099", "Invalid column name 'BALANCE'"), err("0100", "no GOODS_GROUP")}},
        {"GoodsGroupColumnFailureIsNotCounted", "11g",
         [](ScriptedExecutor& x) {
             // Here the column itself is refused (0101), and its key and the other eight columns
             // are still tried, which makes ten more exec calls. The limits of 1 let the second
             // pass find everything with its probe alone.
             x.fail("from dbo.GOODS where idn", "Invalid column name 'BALANCE'", 1).fail("add IDN_GOODS_GROUP", "already exists", 1);
         },
         "-+", {"probe*", "exec *IDN_GOODS_GROUP*", "exec *", "exec *", "exec *", "exec *", "exec *", "exec *", "exec *", "exec *", "exec *", "probe*"},
         {err("0099", "Invalid column name 'BALANCE'"), err("0101", "already exists")}},
        // The wholesale unit and its key in one transaction of the worker's connection.
        {"WholesaleUnitInOneTransaction", "26",
         [](ScriptedExecutor& x) { x.fail("IDN_UNITS_OPT from", "Invalid column name", 1).fail("[FK_BARCODES_UNIT_UNITS_OPT]", "no UNITS"); },
         "+", {"probe*", "begin", "exec *ADD [IDN_UNITS_OPT] [varchar](36);", "exec *[FK_BARCODES_UNIT_UNITS_OPT]*", "commit"},
         {err("ExecuteDBALTERCOLUMN37_1", "Invalid column name"), err("ExecuteDBALTERCOLUMN37_3", "no UNITS")}},
        {"RecordingColumnsDoneWithoutStaffKey", "65",
         [](ScriptedExecutor& x) { x.fail("LAST_DATE from", "Invalid column name", 1).fail("[FK_GOODS_USER]", "no PERSONAL"); }, "+",
         {"probe*", "exec *[LAST_DATE] [datetime];", "exec *[IDN_USER] [varchar](36);",
          "exec ALTER TABLE [DBO].[GOODS] ADD CONSTRAINT [FK_GOODS_USER] FOREIGN KEY ([IDN_USER]) REFERENCES [DBO].[PERSONAL](IDN); ",
          "exec *[DT] [datetime];"},
         {err("ExecuteDB003", "Invalid column name"), err("ExecuteDB003_3", "no PERSONAL")}},
        // SQL Server sites have the accounting side's own tables: nothing is sent for them.
        {"AccountingGoodsUntouchedOnSqlServer", "acc_GOODS", [](ScriptedExecutor&) {}, "+", {}, {}},
        {"AccountingBarcodesUntouchedOnSqlServer", "acc_BARCODES", [](ScriptedExecutor&) {}, "+", {}, {}},
    };
}

// Holds no state; it gives the scripted cases a suite of their own, so a new case needs only
// another row in cases().
class GoodsCatalogueGroupCases : public ::testing::TestWithParam<Case> {};

TEST_P(GoodsCatalogueGroupCases, RunAsScheduled) { zldr::test::expectFamilyCase(GoodsCatalogueGroups(), GetParam()); }

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(GoodsCatalogue, GoodsCatalogueGroupCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GoodsCatalogueGroups, DeclaredInScheduleOrderWithTheirCounts) {
    // The counts leave out keys that may fail. 11g has 9 for its nine columns without
    // FK_GOODS_GROUP, and 65 has 3 for LAST_DATE, IDN_USER and DT without FK_GOODS_USER. Group 25
    // has 0, in line with its being done after one attempt even when steps fail.
    const std::vector<std::pair<QString, int>> expected = {
        {"acc_GOODS", 1}, {"acc_BARCODES", 1}, {"10", 1}, {"11g", 9}, {"16", 1}, {"18", 1}, {"24", 1},
        {"25", 0},        {"26", 1},           {"50", 1}, {"51", 1},  {"52", 1}, {"58", 1}, {"65", 3}};
    zldr::test::expectIdsAndCounts(GoodsCatalogueGroups(), expected);
}

TEST(GoodsCatalogueGroupsOnSqlite, FirstPassCreatesFinalLayoutSecondFindsAllDone) {
    // Declared outside both blocks because the directory is removed with this object, and the
    // second pass needs the file the first one wrote.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const zldr::db::ConnectionInfo info = zldr::test::sqliteFileInfo(dir.filePath("goods.sqlite"));

    {
        // The block ends this executor before the second pass opens the same file with one of its
        // own.
        RecordingExecutor ex(info);
        QStringList log;
        EXPECT_EQ(runFamilyOnce(ex, GoodsCatalogueGroups(), log), QStringList());  // the groups left not done
        // Only the tables' probes and drops fail on an empty file; no column group repairs
        // anything.
        expectLines(log,
                    {"Ошибка обновления acc_GOODS\r*", "Ошибка обновления acc_BARCODES\r*", "Ошибка обновления 0043*",
                     "Ошибка обновления 0044*", "Ошибка обновления 0138*", "Ошибка обновления 0139*", "Ошибка обновления 0167*",
                     "Ошибка обновления 0168*"},
                    "log");

        const QStringList goods = columnNames(ex, "GOODS");
        for (const char* column : {"IDN", "NAME", "PRICE", "PROJECT", "VENDOR", "ARTICUL", "IDN_GOODS_GROUP", "RISK", "TNGWGHT",
                                   "PRODUCT", "COUNTRY", "REF_1C", "SNAME", "SN", "BALANCE", "marga", "TNDS", "VNDS", "TTYPE",
                                   "LAST_DATE", "IDN_USER", "DT"})
            EXPECT_TRUE(goods.contains(column)) << column;
        EXPECT_EQ(declaredType(ex, "GOODS", "IDN"), "varchar(36)");
        EXPECT_EQ(declaredType(ex, "GOODS", "LAST_DATE"), "datetime");
        // Full lists compare the order of the columns as well as their names; for GOODS above only
        // presence is checked.
        EXPECT_EQ(columnNames(ex, "BARCODES"), QStringList({"IDN", "BARCODE", "UNIT", "RATE", "OPT_UNIT"}));
        EXPECT_TRUE(columnNames(ex, "BARCODES_UNIT").contains("IDN_UNITS_OPT"));
        EXPECT_EQ(columnNames(ex, "UNITS"), QStringList({"IDN", "CODE", "NM", "SNM"}));
        EXPECT_EQ(columnNames(ex, "GOODS_GROUP"), QStringList({"IDN", "IDN_PARENT", "NAME", "ARTICUL", "REF_1C"}));
        EXPECT_TRUE(zldr::test::hasSqliteObject(ex, "index", "IFK_BARCODES_UNIT_UNITS"));

        // The keys hold: a barcode unit needs its goods, barcode and unit. PERSONAL is the
        // staff tables' own; a stand-in lets goods rows be written.
        ex.execute("CREATE TABLE PERSONAL (IDN varchar(36) NOT NULL PRIMARY KEY)");
        // Parents are written before children: goods, then its barcode, then the unit, and last
        // the row that refers to all three.
        ex.execute("insert into GOODS (IDN, NAME) values ('G1', 'Молоко')");
        ex.execute("insert into BARCODES (IDN, BARCODE) values ('G1', '4820000000001')");
        ex.execute("insert into UNITS (IDN, CODE, NM) values ('U1', 796, 'штука')");
        ex.execute("insert into BARCODES_UNIT (IDN, BARCODE, IDN_UNITS) values ('G1', '4820000000001', 'U1')");
        // U1 exists, so the refusal has to come from goods G2 or its barcode, neither of which was
        // inserted.
        EXPECT_THROW(ex.execute("insert into BARCODES_UNIT (IDN, BARCODE, IDN_UNITS) values ('G2', '4820000000002', 'U1')"),
                     zldr::db::DbError);
        const LookupRows g1 = ex.lookup("select TNGWGHT, TTYPE, RISK, SN from GOODS where IDN = 'G1'");
        // The insert gave only IDN and NAME, so the 2 must be the default of the column.
        EXPECT_EQ(g1.value(0, "TNGWGHT")->toInt(), 2);
        EXPECT_EQ(g1.value(0, "TTYPE")->toInt(), 0);
    }
    {
        // A new executor and log, so that what is compared below belongs to the second pass alone.
        RecordingExecutor ex(info);
        QStringList log;
        EXPECT_EQ(runFamilyOnce(ex, GoodsCatalogueGroups(), log), QStringList());  // the groups left not done
        // An empty log means every probe passed, unlike the first pass, where missing tables made
        // probes and drops fail.
        EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
        // Group 25's check of the key is a select on SQLite; nothing else runs.
        EXPECT_EQ(ex.executed, QStringList({"select IDN from GOODS where IDN = '-1'"}));
        // The row from the first pass is still there, so BARCODES_UNIT was not dropped and created
        // again.
        EXPECT_EQ(ex.lookup("select IDN from BARCODES_UNIT").rows.size(), 1u);
    }
}

}  // namespace
