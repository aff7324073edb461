/*
 * Checks the schema groups for DOC_HEADER at two levels. Most tests run a group, or a small
 * schedule, on a ScriptedExecutor that records calls and fails or answers where told, then compare
 * calls, log lines and done marks with the expected ones. The formCases table covers groups 11e,
 * 47, 55, 69 and the accounting table, and links() drives the four near-identical groups 35 to 38.
 * The last test runs the header and pack groups on a real SQLite file and checks the final layout,
 * then that another run leaves it alone.
 */
#include "schema/db_executor.h"
#include "schema/groups_document_header.h"
#include "schema/groups_packs.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::ScriptedExecutor;
using zldr::test::expectLines;
using zldr::test::runGroupCycles;

namespace {

// Expected lines go through the same SchemaErrorText as the real ones, so these tests fix the step
// and the message but not the wording around them.
QString err(const QString& step, const QString& message) { return SchemaErrorText(step, message); }

Group groupById(const QString& id) { return zldr::test::findGroup(DocumentHeaderGroups(), id); }

// One scripted run. The length of marks sets the number of cycles, and each character is the state
// after one of them: "-+" would mean two cycles, with the group done after the second.
struct Case {
    const char* name;
    QString group;
    std::function<void(ScriptedExecutor&)> script;
    QString marks;
    QStringList calls;  // empty: not checked
    // Always compared, so an empty list means that nothing may be logged; this differs from an
    // empty calls list.
    QStringList log;
    db::Engine engine = db::Engine::Mssql;
};

// GoogleTest finds this by its name and argument types and uses it in failure output; without it
// the struct would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DocumentHeaderForms : public ::testing::TestWithParam<Case> {};

TEST_P(DocumentHeaderForms, RunAsTheScheduleSays) {
    const Case& c = GetParam();
    const auto r = runGroupCycles(groupById(c.group), static_cast<int>(c.marks.size()), c.script, c.engine);
    EXPECT_EQ(r.marks, c.marks);
    if (!c.calls.isEmpty()) expectLines(r.calls, c.calls, "calls");
    expectLines(r.log, c.log, "log");
}

const QString kNumberProbe = "probe select number from dbo.DOC_HEADER where number = '-1'";
// The trial number has 20 characters, exactly the varchar(20) width that the repair gives the
// column, so a narrower column shows itself. The closing * stands for the rest of the statement.
const QString kTrialDelete = "exec BEGIN TRANSACTION;\rdelete from dbo.DOC_HEADER where NUMBER = '01234567890123456789';\r*";
const QString kTrialInsert = "exec BEGIN TRANSACTION;\rinsert into dbo.DOC_HEADER(SUMPAYAVANS, DSCN, USERIDN, *";
const QString kTruncated = "String or binary data would be truncated.";

// The repair of group 55, in order: two keys of an older pack layout, the four keys on
// NUMBER, the five widenings, the four keys again.
QStringList numberRepair() {
    return {"exec alter table dbo.DOC_LINE_PACK DROP CONSTRAINT FK_DOC_LINE_PACK_LINE;",
            "exec alter table dbo.DOC_PACK DROP CONSTRAINT FK_DOC_PACK_HEADER;",
            "exec alter table dbo.DOC_LINE DROP CONSTRAINT PK_DOC_LINE;",
            "exec alter table dbo.DOC_HEADER DROP CONSTRAINT PK_DOC_HEADER;",
            "exec alter table dbo.DOC_LINE_PACK DROP CONSTRAINT U_DOC_LINE_PACK;",
            "exec alter table dbo.DOC_PACK DROP CONSTRAINT U_DOC_PACK_NUM;",
            "exec alter table dbo.DOC_HEADER ALTER COLUMN NUMBER varchar(20) NOT NULL;",
            "exec alter table dbo.DOC_HEADER_PAY ALTER COLUMN NUMBER varchar(20) NOT NULL;",
            "exec alter table dbo.DOC_LINE ALTER COLUMN NUMBER varchar(20) NOT NULL;",
            "exec alter table dbo.DOC_LINE_PACK ALTER COLUMN NUMBER varchar(20) NOT NULL;",
            "exec alter table dbo.DOC_PACK ALTER COLUMN NUMBER varchar(20) NOT NULL;",
            "exec alter table dbo.DOC_PACK ADD CONSTRAINT U_DOC_PACK_NUM *",
            "exec alter table dbo.DOC_LINE_PACK ADD CONSTRAINT U_DOC_LINE_PACK *",
            "exec alter table dbo.DOC_LINE ADD CONSTRAINT PK_DOC_LINE *",
            "exec alter table dbo.DOC_HEADER ADD CONSTRAINT PK_DOC_HEADER *"};
}

// The insert is tried only after the delete has passed, so a failing delete leaves just the first
// two calls.
QStringList trial() { return {kNumberProbe, kTrialDelete, kTrialInsert}; }

const QString kIface = "lookup SELECT iface FROM dbo.SETTING";
const QString kErrorProbe = "probe select\r ERROR_USERIDN, ERROR_DATE, ERROR_TEXT\rfrom dbo.DOC_HEADER where type = '-1'";

// Each fail() matches part of a statement; with a last argument of 1 it fails once and then
// passes, without it every time. A group that is done makes no calls in later cycles, which is why
// two-cycle cases of group 55 list their calls once. Group 69 is the exception and repeats its
// lookup, and for variant 777 its probe, in each cycle.
std::vector<Case> formCases() {
    const auto none = [](ScriptedExecutor&) {};
    return {
        // Group 55: the trial decides; the number keys are recreated in one pass.
        {"NumberTrialPassesSetsMarkWithoutRepair", "55", none, "++", trial(), {}},
        {"NumberTooNarrowIsWidenedEverywhere", "55", [](ScriptedExecutor& x) { x.fail("insert into dbo.DOC_HEADER", kTruncated, 1); },
         "++", trial() + numberRepair(), {err("0290", kTruncated)}},
        {"MissingOldPackKeysDoNotCount", "55",
         [](ScriptedExecutor& x) {
             // Both foreign key drops fail and are logged as 0291 and 0292, yet the other 13
             // statements still run and the group is done. These keys are not created again, so
             // each text matches just its drop.
             x.fail("insert into dbo.DOC_HEADER", kTruncated, 1)
                 .fail("FK_DOC_LINE_PACK_LINE", "no such constraint")
                 .fail("FK_DOC_PACK_HEADER", "no such constraint");
         },
         "+", trial() + numberRepair(),
         {err("0290", kTruncated), err("0291", "no such constraint"), err("0292", "no such constraint")}},
        {"FailingDeleteTrialAlsoRepairs", "55", [](ScriptedExecutor& x) { x.fail("delete from dbo.DOC_HEADER", "locked", 1); },
         "+", QStringList{kNumberProbe, kTrialDelete} + numberRepair(), {err("0290", "locked")}},
        {"KeyNotRecreatedTriesAgainNextCycle", "55",
         [](ScriptedExecutor& x) {
             // The text includes ADD so that it matches the recreation and not the earlier drop of
             // the same key. As neither failure has a limit, the second cycle starts again from
             // the trial and logs the same pair.
             x.fail("insert into dbo.DOC_HEADER", kTruncated).fail("ADD CONSTRAINT PK_DOC_HEADER", "duplicate key");
         },
         "--", {},
         {err("0290", kTruncated), err("0305", "duplicate key"), err("0290", kTruncated), err("0305", "duplicate key")}},

        // Group 69: looks SETTING up every cycle; only variant 777 gets the columns.
        {"OtherVariantOnlyLooksUpEveryCycle", "69", [](ScriptedExecutor& x) { x.rows("iface FROM", {"iface"}, {{0}}); }, "--",
         {kIface, kIface}, {}},
        {"NoSettingRowCountsAsOtherVariant", "69", none, "--", {kIface, kIface}, {}},
        {"NullVariantCountsAsOtherVariant", "69", [](ScriptedExecutor& x) { x.rows("iface FROM", {"IFACE"}, {{QVariant()}}); },
         "-", {kIface}, {}},
        {"Variant777WithColumnsIsDoneEachCycleAfterItsProbe", "69",
         [](ScriptedExecutor& x) { x.rows("iface FROM", {"iface"}, {{777}}); }, "++", {kIface, kErrorProbe, kIface, kErrorProbe},
         {}},
        {"Variant777AddsTheColumns", "69",
         [](ScriptedExecutor& x) { x.rows("iface FROM", {"iface"}, {{"777"}}).fail("ERROR_USERIDN, ERROR_DATE", "no column", 1); },
         "++",
         {kIface, kErrorProbe, "exec alter table [dbo].[DOC_HEADER] add [ERROR_USERIDN] [varchar](36)",
          "exec alter table [dbo].[DOC_HEADER] add [ERROR_DATE] [datetime];",
          "exec alter table [dbo].[DOC_HEADER] add [ERROR_TEXT] [varchar](512);", kIface, kErrorProbe},
         {err("ExecuteDBCREATEERRORHEADER_1", "no column")}},
        {"Variant777ShortTallyStaysClear", "69",
         [](ScriptedExecutor& x) {
             // One of the three column additions fails, so the tally is two of three and the mark
             // stays clear.
             x.rows("iface FROM", {"iface"}, {{777}}).fail("ERROR_USERIDN, ERROR_DATE", "no column").fail("[ERROR_DATE]", "denied");
         },
         "-", {},
         {err("ExecuteDBCREATEERRORHEADER_1", "no column"), err("ExecuteDBCREATEERRORHEADER_3", "denied")}},
        {"FailingLookUpIsLoggedAndRetried", "69", [](ScriptedExecutor& x) { x.fail("iface FROM", "Invalid object name", 1); },
         "--", {kIface, kIface}, {err("ExecuteDBCREATEERRORHEADER_6", "Invalid object name")}},

        // Steps whose failure does not keep their group from done.
        {"GoodsGroupForeignKeyFailureStillCountsTheColumn", "11e",
         [](ScriptedExecutor& x) {
             // The column is what the group's probe looks for, so its addition decides the mark;
             // the refused foreign key is just logged as 0081.
             x.fail("from dbo.DOC_HEADER where type", "no column", 1).fail("FK_DOC_HEADER_GOODS_GROUP", "no GOODS_GROUP");
         },
         "+", {}, {err("0079", "no column"), err("0081", "no GOODS_GROUP")}},
        {"NewGoodsUpdateRunsEvenWhenColumnFails", "47",
         [](ScriptedExecutor& x) { x.fail("select NEW_GOODS", "no column").fail("add NEW_GOODS", "denied"); }, "-",
         {"probe select NEW_GOODS from dbo.doc_header where type = '-1'",
          "exec alter table dbo.doc_header add NEW_GOODS int not null default 1;", "exec update dbo.doc_header set NEW_GOODS = 0;"},
         {err("0258", "no column"), err("0259", "denied")}},
        {"NewGoodsUpdateFailureDoesNotCount", "47",
         [](ScriptedExecutor& x) { x.fail("select NEW_GOODS", "no column", 1).fail("update dbo.doc_header", "timeout"); }, "+",
         {}, {err("0258", "no column"), err("0260", "timeout")}},
        {"AccountingTableIndexFailureStillDone", "acc_DOC_HEADER",
         [](ScriptedExecutor& x) { x.fail("from DOC_HEADER where number", "no such table", 1).fail("IFK_DOC_HEADER_ENT_IN", "disk full"); },
         "+",
         {"probe select number from DOC_HEADER where number = '-1'", "exec CREATE TABLE DOC_HEADER (*",
          "exec CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_WAR_OUT *", "exec CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_WAR_IN *",
          "exec CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_ENT_OUT *", "exec CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_ENT_IN *",
          "exec CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_DEV *"},
         {err("ExecuteDBACC_DOC_HEADER", "no such table"), err("ExecuteDBACC_DOC_HEADER_5", "disk full")}, db::Engine::Sqlite},
        {"AccountingTableUntouchedOnSqlServer", "acc_DOC_HEADER", none, "+", {}, {}},
    };
}

// The case name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(DocumentHeader, DocumentHeaderForms, ::testing::ValuesIn(formCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Groups 35 to 38 differ only in their column, index, foreign key and referenced table.
struct Link {
    QString group;
    QString column;
    QString index;
    // Kept as whole text because group 38 writes the table as dbo.DOC_HEADER and the other three
    // as [dbo].[DOC_HEADER]. The foreign key statement has one shape for all four and is built
    // from the parts.
    QString indexStatement;
    QString foreignKey;
    QString table;
    QStringList steps;  // unit failure, its rollback, the failed probe, its rollback
};

const std::vector<Link>& links() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Link> l = {
        {"35", "WAREHOUSE_OUT", "IFK_DOC_HEADER_WAR_OUT", "CREATE INDEX IFK_DOC_HEADER_WAR_OUT on [dbo].[DOC_HEADER](WAREHOUSE_OUT);",
         "FK_DOC_HEADER_WAR_OUT", "WAREHOUSE", {"0198", "0199", "0200", "0201"}},
        {"36", "WAREHOUSE_IN", "IFK_DOC_HEADER_WAR_IN", "CREATE INDEX IFK_DOC_HEADER_WAR_IN on [dbo].[DOC_HEADER](WAREHOUSE_IN);",
         "FK_DOC_HEADER_WAR_IN", "WAREHOUSE", {"0202", "0203", "0204", "0205"}},
        {"37", "ENT_OUT", "IFK_DOC_HEADER_ENT_OUT", "CREATE INDEX IFK_DOC_HEADER_ENT_OUT on [dbo].[DOC_HEADER](ENT_OUT);",
         "FK_DOC_HEADER_ENT_OUT", "ENT", {"0206", "0207", "0208", "0209"}},
        {"38", "ENT_IN", "IFK_DOC_HEADER_ENT_IN", "CREATE INDEX IFK_DOC_HEADER_ENT_IN on dbo.DOC_HEADER(ENT_IN);",
         "FK_DOC_HEADER_ENT_IN", "ENT", {"0210", "0211", "0212", "0213"}},
    };
    return l;
}

QString indexLookup(const Link& l) { return "select name from sysindexes where name = '" + l.index + "'"; }
// Type F limits the match to foreign keys, so another object of that name would not count.
QString keyLookup(const Link& l) { return "select name from sysobjects where name = '" + l.foreignKey + "' and type = 'F'"; }
QString keyStatement(const Link& l) {
    return "alter table dbo.DOC_HEADER ADD CONSTRAINT " + l.foreignKey + " FOREIGN KEY ([" + l.column + "]) REFERENCES dbo." +
           l.table + "([IDN]);";
}

// The catalog holding the index and the foreign key or not: the group creates what is
// missing and is done after that one attempt either way.
TEST(DocumentHeaderLinks, CreateWhatTheCatalogLacksAndAreDoneOnce) {
    // Four groups with two catalog answers each make 16 runs. Each has two cycles but expects one
    // set of calls, which shows that the second cycle does nothing.
    for (const Link& l : links()) {
        for (const bool indexFound : {false, true}) {
            for (const bool keyFound : {false, true}) {
                const std::string what = l.group.toStdString() + (indexFound ? " index found" : " index missing") +
                                         (keyFound ? ", key found" : ", key missing");
                const auto r = runGroupCycles(groupById(l.group), 2, [&](ScriptedExecutor& x) {
                    // Without a scripted answer the lookup comes back empty, which the group takes
                    // as not there.
                    if (indexFound) x.rows("from sysindexes", {"name"}, {{l.index}});
                    if (keyFound) x.rows("from sysobjects", {"name"}, {{l.foreignKey}});
                });
                // Empty strings become null before the key is added: a foreign key does not check
                // null, but '' would need a row with that id in the referenced table. This update
                // has its own transaction, committed before the column is altered.
                QStringList calls = {kNumberProbe,
                                     "begin",
                                     "exec update DOC_HEADER set " + l.column + " = null where " + l.column + " = '';",
                                     "commit",
                                     "exec ALTER TABLE dbo.DOC_HEADER ALTER COLUMN " + l.column + " varchar(36);",
                                     "lookup " + indexLookup(l)};
                if (!indexFound) calls << "exec " + l.indexStatement;
                calls << "lookup " + keyLookup(l);
                if (!keyFound) calls << "exec " + keyStatement(l);
                expectLines(r.calls, calls, what);
                EXPECT_EQ(r.marks, "++") << what;
                EXPECT_TRUE(r.log.isEmpty()) << what;
            }
        }
    }
}

// An orphan party value refuses the foreign key: logged under the first step, the width
// and index stay, and the group is done for this process run. A failed clean-up rolls back.
TEST(DocumentHeaderLinks, FailuresInsideTheUnitAreLoggedAndStillDone) {
    for (const Link& l : links()) {
        // The words FOREIGN KEY keep the failure away from the lookup, which also holds the key's
        // name.
        auto r = runGroupCycles(groupById(l.group), 2, [&](ScriptedExecutor& x) { x.fail(l.foreignKey + " FOREIGN KEY", "conflict"); });
        EXPECT_EQ(r.marks, "++") << l.group.toStdString();
        EXPECT_EQ(r.log, QStringList{err(l.steps[0], "conflict")});
        // The index comes before the foreign key, so it has been created by the time the key is
        // refused.
        EXPECT_TRUE(r.calls.contains("exec " + l.indexStatement));

        // A failure in the first update ends the unit: after the rollback there is no altering,
        // index or key, and the group still counts as done.
        r = runGroupCycles(groupById(l.group), 1, [&](ScriptedExecutor& x) { x.fail("update DOC_HEADER", "deadlock"); });
        EXPECT_EQ(r.marks, "+");
        EXPECT_EQ(r.log, QStringList{err(l.steps[0], "deadlock")});
        expectLines(r.calls, {kNumberProbe, "begin", "exec update *", "rollback"}, l.group.toStdString());

        // "#rollback" addresses the rollback itself and not a statement text. Its failure is
        // logged under the second step, after the first error and without replacing it.
        r = runGroupCycles(groupById(l.group), 1, [&](ScriptedExecutor& x) {
            x.fail("update DOC_HEADER", "deadlock").fail("#rollback", "connection lost");
        });
        EXPECT_EQ(r.log, QStringList({err(l.steps[0], "deadlock"), err(l.steps[1], "connection lost")}));
    }
}

// A DOC_HEADER that cannot be read leaves the mark clear, except in group 36.
TEST(DocumentHeaderLinks, UnreadableTableLeavesMarkClearExceptWarehouseIn) {
    for (const Link& l : links()) {
        const auto r = runGroupCycles(groupById(l.group), 2, [&](ScriptedExecutor& x) { x.fail("where number = '-1'", "timeout"); });
        const bool once = l.group == "36";
        // Group 36 is done after one failed probe and logs it once; the others try again in the
        // second cycle and log it twice. The log built below follows from that.
        EXPECT_EQ(r.marks, once ? "++" : "--") << l.group.toStdString();
        QStringList log = {err(l.steps[2], "timeout")};
        if (!once) log << err(l.steps[2], "timeout");
        EXPECT_EQ(r.log, log) << l.group.toStdString();
        // The clean-up transaction is not opened at all once the probe has failed.
        EXPECT_FALSE(r.calls.contains("begin"));
    }
}

// Group 61 has no probe; once its five widenings succeed its mark closes the first-cycle
// bundle. The USERIDN widening does not count.
TEST(DocumentHeaderWidths, DoneMarkClosesTheBundle) {
    struct WidthCase {
        const char* failing;  // a statement that fails every time, or nullptr
        bool done;
    };
    // The failing text is a column name in brackets, so it hits one widening. USERIDN may fail and
    // the mark is still set, while ENTER_ARTICUL keeps it clear.
    for (const WidthCase c : {WidthCase{nullptr, true}, WidthCase{"[USERIDN]", true}, WidthCase{"[ENTER_ARTICUL]", false}}) {
        ScriptedExecutor x;
        // A bundle member that never gets done shows whether the bundle is entered.
        x.fail("from dbo.DOC_HEADER where type", "no column").fail("add REF_1C", "denied");
        if (c.failing) x.fail(c.failing, "denied");
        QStringList log;
        // The bundle bears the id 61 and stands before group 61, so the first pass always enters
        // it. Whether the second pass does depends on the mark set at the end of the first.
        GroupRunner runner(x, Schedule{Bundle{"61", {groupById("11f")}}, groupById("61")}, [&](const QString& l) { log << l; });
        runner.runSchedule();
        EXPECT_EQ(runner.isDone("61"), c.done) << (c.failing ? c.failing : "none");
        // Cleared so that what follows describes the second pass alone.
        x.calls.clear();
        runner.runSchedule();
        const bool bundleEntered = x.calls.contains("probe select REF_1C, TRADEPOINT from dbo.DOC_HEADER where type = '-1'");
        EXPECT_EQ(bundleEntered, !c.done) << (c.failing ? c.failing : "none");
        // With the mark set, the second pass sends nothing; otherwise the bundle and the widenings
        // are tried again.
        EXPECT_EQ(x.calls.isEmpty(), c.done);
    }
}

// Fixes the ids and their order, so adding, removing or moving a group means changing this list
// too.
TEST(DocumentHeaderUnit, GroupsInScheduleOrder) {
    QStringList ids;
    for (const Group& g : DocumentHeaderGroups()) ids << g.id;
    EXPECT_EQ(ids, QStringList({"acc_DOC_HEADER", "11e", "11f", "14", "15", "17", "23", "34", "35", "36", "37", "38", "45", "47",
                                "53", "54", "55", "61", "69"}));
}

// ---- the embedded database

class DocumentHeaderSqlite : public ::testing::Test {
protected:
    db::ConnectionInfo info() const { return zldr::test::sqliteFileInfo(dir.filePath("DB/zldr.sqlite")); }
    // The header groups come first and the pack groups after them, with no bundle around either,
    // so every group is entered on its own mark.
    static Schedule schedule() {
        Schedule s;
        for (Group& g : DocumentHeaderGroups()) s.emplace_back(std::move(g));
        for (Group& g : PackGroups()) s.emplace_back(std::move(g));
        return s;
    }
    static qint64 schemaVersion(DbStatementExecutor& ex) {
        // SQLite raises this number with each change of the schema, so two equal readings mean
        // that no table, column or index was made or dropped between them.
        return ex.lookup("PRAGMA schema_version").rows.at(0).at(0).toLongLong();
    }
    // Name -> (declared type, not null) of a table's columns.
    static QMap<QString, QPair<QString, bool>> columns(DbStatementExecutor& ex, const QString& table) {
        // Keys are upper-cased because the statements differ in how they write column names; a
        // lookup in this map must therefore use upper case.
        QMap<QString, QPair<QString, bool>> m;
        const LookupRows rows = ex.lookup("PRAGMA table_info(" + table + ")");
        for (std::size_t i = 0; i < rows.rows.size(); ++i)
            m[rows.value(i, "name")->toString().toUpper()] = {rows.value(i, "type")->toString(),
                                                              rows.value(i, "notnull")->toInt() != 0};
        return m;
    }
    QTemporaryDir dir;
};

TEST_F(DocumentHeaderSqlite, FirstPassCreatesFinalLayoutSecondPassOnlyProbes) {
    DbStatementExecutor ex(info());
    // The tables of other families the foreign keys name.
    for (const char* t : {"GOODS", "GOODS_GROUP", "WAREHOUSE", "ENT", "DEV"})
        ex.execute(QString("create table %1 (IDN varchar(36) PRIMARY KEY)").arg(t));
    ex.execute("create table SETTING (IDN INTEGER PRIMARY KEY, IFACE INTEGER)");
    // Variant 777 is needed for group 69 to add the ERROR_ columns; with any other value its mark
    // would stay clear and the checks below would fail.
    ex.execute("insert into SETTING (IDN, IFACE) values (1, 777)");

    QStringList log;
    {
        // The runner has its own block, so its done marks are gone before the second part starts.
        GroupRunner runner(ex, schedule(), [&](const QString& l) { log << l; });
        runner.runSchedule();
        for (const QString id : {"acc_DOC_HEADER", "11e", "23", "35", "55", "61", "69", "3", "4", "5", "6"})
            EXPECT_TRUE(runner.isDone(id)) << id.toStdString();
    }
    // The probe of each table made, and the drop of each of ours (none of the accounting side's).
    EXPECT_EQ(log.size(), 11) << log.join("\n").toStdString();
    // The accounting group gives one line, its probe, because it has no drop. The remaining ten
    // are five tables with a failed probe and a failed drop each: 1 + 2 x 5 = 11.
    EXPECT_EQ(log.filter("ExecuteDBACC_DOC_HEADER").size(), 1);
    for (const QString& line : log) EXPECT_TRUE(line.contains("no such table")) << line.toStdString();

    const auto header = columns(ex, "DOC_HEADER");
    EXPECT_EQ(header.size(), 50);
    for (const QString c : {"AUTOASSEMBL", "USERIDN_OKWORK", "REF_1C", "DT_INWROK", "CAR_NUM", "NAME_COMPL", "SUMPAYAVANS",
                            "NEW_GOODS", "NUM_PACK", "DISPOSITION_DOC", "ERROR_USERIDN", "ERROR_DATE", "ERROR_TEXT"})
        EXPECT_TRUE(header.contains(c)) << c.toStdString();
    EXPECT_EQ(header.value("WAREHOUSE_OUT").first, "varchar(36)");
    EXPECT_EQ(header.value("NUMBER"), qMakePair(QString("varchar(20)"), true));
    EXPECT_EQ(header.value("NEW_GOODS"), qMakePair(QString("INTEGER"), true));
    EXPECT_EQ(columns(ex, "DOC_HEADER_PAY").value("NUMBER").first, "varchar(20)");
    // These are the five indexes that the accounting table group creates, for the two warehouses,
    // the two ENT columns and the device; the SQLite run must end with these and no more.
    EXPECT_EQ(ex.lookup("select name from sqlite_master where type = 'index' and name like 'IFK_DOC_HEADER_%'").rows.size(), 5u);

    // A document inserted with the server's columns only gets the defaults of the groups.
    ex.execute("insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS) values ('ПРИХОД', '2024-05-06 07:08:09', "
               "'01234567890123456789', 'НОВЫЙ')");
    const LookupRows doc = ex.lookup("select NEW_GOODS, PACK, DSCN, SUMPAYAVANS, AUTOASSEMBL from DOC_HEADER");
    for (const char* c : {"PACK", "DSCN", "SUMPAYAVANS", "AUTOASSEMBL"}) EXPECT_EQ(doc.value(0, c)->toInt(), 0) << c;
    // Unlike the four columns above it, NEW_GOODS defaults to 1, so a document that does not
    // mention it counts as new.
    EXPECT_EQ(doc.value(0, "NEW_GOODS")->toInt(), 1);

    // The next process run: every probe finds its work, nothing changes the schema.
    const qint64 version = schemaVersion(ex);
    log.clear();
    // A new runner starts without done marks, as after a restart, so every group has to find its
    // work in the database itself. The second pass also covers group 69, which looks again in each
    // cycle.
    GroupRunner again(ex, schedule(), [&](const QString& l) { log << l; });
    again.runSchedule();
    again.runSchedule();
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    // An empty log shows that nothing failed; the unchanged version shows in addition that no
    // statement quietly rebuilt something.
    EXPECT_EQ(schemaVersion(ex), version);
    for (const Group& g : DocumentHeaderGroups()) EXPECT_TRUE(again.isDone(g.id)) << g.id.toStdString();
    // A unit that left its transaction open would hold a lock on the file and take later
    // statements into it.
    EXPECT_FALSE(ex.inTransaction());
}

}  // namespace
