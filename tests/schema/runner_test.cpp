/*
 * Runs schema groups against a scripted executor and checks three things: the done mark after each
 * cycle, the ordered calls and the error lines. The builders below declare groups of different
 * forms, and a table of cases pairs each with scripted failures or catalog rows. One parameterized
 * test plays them through runGroupCycles and expectCycles. Separate tests cover a bundle tied to a
 * guard group, the format of error lines and the parsing of probe texts.
 */
#include "schema/runner.h"

#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace zldr::schema;
using zldr::db::Engine;
using zldr::test::ScriptedExecutor;
using zldr::test::runGroupCycles;
using zldr::test::Start;

namespace {

// Expected lines go through the same formatter as the real ones, so the cases check step ids and
// messages only; the exact layout is checked once, in ErrorLineHasCarriageReturnAndIndent.
QString err(const QString& step, const QString& message) { return SchemaErrorText(step, message); }

// One scenario, played for as many cycles as marks has characters. Calls and log are gathered over
// all cycles together, so a cycle in which a done group is skipped shows up only as one more mark
// without further calls.
struct Case {
    const char* name;
    // A function rather than a finished group, so the group is built when its case runs.
    std::function<Group()> group;
    std::function<void(ScriptedExecutor&)> script;
    const char* marks;  // the done mark after each cycle: '+' set, '-' clear
    QStringList calls;
    QStringList log;
    // Kept last with a default, so that only the cases meant for SQLite have to name an engine.
    Engine engine = Engine::Mssql;
};
// A failing case is shown by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Both steps count towards the mark. If P fails and S2 is denied in the first cycle, only one of
// two steps has succeeded and the mark stays clear; the next cycle probes again, and a passing
// probe sets the mark without running the steps.
Group twoColumns() {
    return columnGroup("C", "two columns").probe("0010", Sql{"P"}).step("0011", Sql{"S1"}).step("0012", Sql{"S2"}).failure("0013");
}

// The columns a probe names decide what the drop guard looks for. This one asks for idn alone, and
// kOlderProbe also for ERRSTORY, so a table T without ERRSTORY counts as an older layout.
const QString kTableProbe = "select idn from dbo.T where idn = '-1'";
const QString kOlderProbe = "select ERRSTORY from dbo.T where idn = '-1'";

// A failed probe leads to drop, create and follow-ups, in that order. A failed drop does not hold
// back CREATE, but a failed CREATE skips both follow-ups and leaves the mark clear. A failed
// follow-up is logged and the next one still runs, without costing the group its mark. Follow-ups
// run as declared, not by step id.
GroupBuilder tableT(const QString& probe = kTableProbe) {
    return tableGroup("T", "Table T")
        .probe("0001", Sql{probe})
        .drop("0002", Sql{"DROP TABLE dbo.T;"})
        .create("0004", Sql{"CREATE"})
        .followUp("0003", Sql{"F1"})
        .followUp("0005", Sql{"F2"})
        .failure("0006");
}

// G has to succeed before anything is changed; if it fails, the mark stays clear and the next
// cycle asks again, unless gateErrorSetsDone is added. The value update U is committed before
// ALTER. Each executeIfNoRows looks first and executes only on an empty result: with a row for L1
// and none for L2, IDX is left out and FK is run. If U fails, the open transaction is rolled back
// and the rest of the unit is skipped, yet the mark is set because one attempt is enough.
GroupBuilder link() {
    return linkGroup("L", "link")
        .gate("0200", {openClose(Sql{"G"})}, "0201")
        .uncounted("0198", {beginIfNone(), Sql{"U"}, commitIfOpen(), Sql{"ALTER"}, executeIfNoRows(Sql{"L1"}, Sql{"IDX"}),
                            executeIfNoRows(Sql{"L2"}, Sql{"FK"})})
        .rollbackOnFailure("0199")
        .doneAfterAttempt()
        .failure("0201");
}

// The probe reads a width from the catalog instead of trying a statement. A width of 15 is below
// the required 255, so ALTER runs in its own transaction and nothing is logged. A failed lookup
// says nothing about the width, so Stop keeps ALTER from running and the mark stays clear.
GroupBuilder ftpWidth() {
    return wideningGroup("68", "width")
        .probe("ExecuteDBALTERFTPIP_2", {require(Sql{"WIDTH"}, "max_length", 255)})
        .onProbeError(OnProbeError::Stop)
        .step("ExecuteDBALTERFTPIP_2", {beginIfNone(), Sql{"ALTER"}, commitIfOpen()})
        .rollbackOnFailure("ExecuteDBALTERFTPIP_2");
}

// A set mark does not make this group sit out: the gate is looked up in every cycle, and the mark
// is clear whenever the value differs. With 0 the group stops after the lookup, without an error
// line; with 777 it goes on to the probe. The column name is matched whatever its case, and a
// numeric 777 satisfies the text "777".
GroupBuilder errorColumns() {
    return columnGroup("69", "error columns")
        .selfClearing()
        .gate("X6", {require(Sql{"IFACE"}, "iface", "777")})
        .probe("X1", Sql{"P"})
        .step("X2", Sql{"S"})
        .failure("X5");
}

const auto none = [](ScriptedExecutor&) {};

// In the scripts, the last number given to fail is how many times the failure occurs; without it
// the failure lasts through all cycles. A lone probe statement is recorded as "probe", a statement
// inside a unit with transaction calls as "exec", and a catalog question as "lookup".
std::vector<Case> cases() {
    return {
        {"ProbeSuccessSetsMarkWithoutSteps", twoColumns, none, "++", {"probe P"}, {}},
        {"ProbeFailureLogsAndRunsSteps", twoColumns, [](ScriptedExecutor& x) { x.fail("P", "no column", 1); }, "++",
         {"probe P", "exec S1", "exec S2"}, {err("0010", "no column")}},
        {"ShortTallyProbesAgainNextCycle",
         twoColumns,
         [](ScriptedExecutor& x) { x.fail("P", "no column", 1).fail("S2", "denied", 1); },
         "-+",
         {"probe P", "exec S1", "exec S2", "probe P"},
         {err("0010", "no column"), err("0012", "denied")}},
        {"FailingStatementSkipsRestOfItsUnitOnly",
         [] { return columnGroup("C", "").probe("0010", Sql{"P"}).step("0011", {Sql{"S1a"}, Sql{"S1b"}}).step("0012", Sql{"S2"}).group(); },
         [](ScriptedExecutor& x) { x.fail("P", "no column").fail("S1a", "bad"); },
         "-",
         {"probe P", "exec S1a", "exec S2"},
         {err("0010", "no column"), err("0011", "bad")}},
        {"CountHereCountsBeforeLaterFailure",
         [] { return columnGroup("C", "").probe("0010", Sql{"P"}).uncounted("0011", {Sql{"ADD"}, countHere(), Sql{"FK"}}).group(); },
         [](ScriptedExecutor& x) { x.fail("P", "no column").fail("FK", "no key"); },
         "+",
         {"probe P", "exec ADD", "exec FK"},
         {err("0010", "no column"), err("0011", "no key")}},
        {"TableFollowUpFailureStillDone", [] { return tableT().group(); },
         [](ScriptedExecutor& x) {
             // T was not added to the script's catalog, so there is no layout to compare and no
             // rows to save. The DROP is still sent, its failure is logged under 0002, and CREATE
             // follows.
             x.fail(kTableProbe, "no table", 1).fail("DROP TABLE dbo.T;", "no table T").fail("F1", "no index");
         },
         "+",
         {"probe " + kTableProbe, "tableExists T", "exec DROP TABLE dbo.T;", "exec CREATE", "exec F1", "exec F2"},
         {err("0001", "no table"), err("0002", "no table T"), err("0003", "no index")}},
        {"TableCreateFailureSkipsFollowUpsAndRetries",
         [] { return tableT().group(); },
         [](ScriptedExecutor& x) { x.fail(kTableProbe, "no table").fail("CREATE", "no DEV"); },
         "--",
         {"probe " + kTableProbe, "tableExists T", "exec DROP TABLE dbo.T;", "exec CREATE", "probe " + kTableProbe,
          "tableExists T", "exec DROP TABLE dbo.T;", "exec CREATE"},
         {err("0001", "no table"), err("0004", "no DEV"), err("0001", "no table"), err("0004", "no DEV")}},
        {"DoneAfterOneAttempt", [] { return tableT().doneAfterAttempt().group(); },
         [](ScriptedExecutor& x) { x.fail(kTableProbe, "no table").fail("CREATE", "no DEV"); }, "++",
         {"probe " + kTableProbe, "tableExists T", "exec DROP TABLE dbo.T;", "exec CREATE"},
         {err("0001", "no table"), err("0004", "no DEV")}},
        {"DropGuardOlderLayoutEmptyTableIsDropped",
         [] { return tableT(kOlderProbe).group(); },
         [](ScriptedExecutor& x) {
             // The failure occurs once, as the probe of an older table would fail until it is made
             // anew.
             x.fail(kOlderProbe, "no ERRSTORY", 1);
             // ERRSTORY is missing, which settles that the layout is older, so idn is not asked
             // for. With zero rows nothing needs saving, and the drop runs without a copy or a
             // transaction.
             x.addTable("T", {"IDN"}, 0);
         },
         "+",
         {"probe " + kOlderProbe, "tableExists T", "columnExists T.ERRSTORY", "rowCount T", "exec DROP TABLE dbo.T;",
          "exec CREATE", "exec F1", "exec F2"},
         {err("0001", "no ERRSTORY")}},
        {"DropGuardOlderLayoutRowsAreCopiedAside",
         [] { return tableT(kOlderProbe).group(); },
         [](ScriptedExecutor& x) {
             x.fail(kOlderProbe, "no ERRSTORY", 1);
             // Three rows turn the plain drop into a copy and a drop inside one transaction, so
             // the old table cannot go unless its copy is kept. The log then names the copy and
             // the number of rows.
             x.addTable("T", {"IDN"}, 3);
         },
         "+",
         {"probe " + kOlderProbe, "tableExists T", "columnExists T.ERRSTORY", "rowCount T", "begin", "copy T -> T_2*",
          "exec DROP TABLE dbo.T;", "commit", "exec CREATE", "exec F1", "exec F2"},
         {err("0001", "no ERRSTORY"), "Таблица T прежнего вида (строк: 3) сохранена как T_2*"}},
        {"DropGuardCurrentLayoutIsNeverDropped",
         [] { return tableT(kOlderProbe).group(); },
         [](ScriptedExecutor& x) {
             // The probe fails for a reason other than the layout. Both of its columns are found,
             // so the table and its three rows stay, and CREATE then fails on the existing table,
             // leaving the mark clear.
             x.fail(kOlderProbe, "lock time-out", 1).fail("CREATE", "already exists");
             x.addTable("T", {"IDN", "ERRSTORY"}, 3);
         },
         "-",
         {"probe " + kOlderProbe, "tableExists T", "columnExists T.ERRSTORY", "columnExists T.idn", "exec CREATE"},
         {err("0001", "lock time-out"), err("0004", "already exists")}},
        {"DropGuardCatalogFailureNeverDrops", [] { return tableT(kOlderProbe).group(); },
         [](ScriptedExecutor& x) { x.fail(kOlderProbe, "no ERRSTORY", 1).fail("#catalog", "lost", 1); }, "+",
         {"probe " + kOlderProbe, "tableExists T", "exec CREATE", "exec F1", "exec F2"},
         {err("0001", "no ERRSTORY"), err("0002", "lost")}},
        {"WideningTrialFailsRepairRunsInsideItsTransaction",
         [] {
             // The trial opens a transaction that it would roll back on success. When it fails,
             // keepTransactionAfterProbe leaves that transaction open, so W1 and W2 run inside it
             // and finish commits them. W1's failure neither stops W2 nor prevents the commit, and
             // doneAfterAttempt sets the mark all the same.
             return wideningGroup("W", "")
                 .probe("0100", {beginIfNone(), Sql{"TRIAL"}, rollbackIfOpen()})
                 .keepTransactionAfterProbe()
                 .uncounted("0101", Sql{"W1"})
                 .uncounted("0102", Sql{"W2"})
                 .finish("0103", {commitIfOpen()})
                 .doneAfterAttempt()
                 .group();
         },
         [](ScriptedExecutor& x) { x.fail("TRIAL", "too long").fail("W1", "no such key"); },
         "+",
         {"begin", "exec TRIAL", "exec W1", "exec W2", "commit"},
         {err("0100", "too long"), err("0101", "no such key")}},
        {"LinkGroupAddsWhatTheCatalogLacks", [] { return link().group(); },
         [](ScriptedExecutor& x) { x.rows("L1", {"name"}, {{"IFK"}}); }, "+",
         {"probe G", "begin", "exec U", "commit", "exec ALTER", "lookup L1", "lookup L2", "exec FK"}, {}},
        {"LinkGroupFailingUnitRollsBackAndIsDone", [] { return link().group(); },
         [](ScriptedExecutor& x) { x.fail("U", "bad value"); }, "+", {"probe G", "begin", "exec U", "rollback"},
         {err("0198", "bad value")}},
        {"LinkGroupGateFailureKeepsMarkClear", [] { return link().group(); },
         [](ScriptedExecutor& x) { x.fail("G", "no table"); }, "--", {"probe G", "probe G"},
         {err("0200", "no table"), err("0200", "no table")}},
        {"GateFailureMaySetMark", [] { return link().gateErrorSetsDone().group(); },
         [](ScriptedExecutor& x) { x.fail("G", "no table"); }, "++", {"probe G"}, {err("0200", "no table")}},
        {"SelfClearingGroupLooksUpEveryCycle", [] { return errorColumns().group(); },
         [](ScriptedExecutor& x) { x.rows("IFACE", {"iface"}, {{0}}); }, "--", {"lookup IFACE", "lookup IFACE"}, {}},
        {"SelfClearingGroupOnItsPath",
         [] { return errorColumns().group(); },
         [](ScriptedExecutor& x) { x.rows("IFACE", {"IFACE"}, {{777}}).fail("P", "no column", 1); },
         "++",
         {"lookup IFACE", "probe P", "exec S", "lookup IFACE", "probe P"},
         {err("X1", "no column")}},
        {"CatalogWidthShortIsWidened", [] { return ftpWidth().group(); },
         [](ScriptedExecutor& x) { x.rows("WIDTH", {"max_length"}, {{15}}); }, "+",
         {"lookup WIDTH", "begin", "exec ALTER", "commit"}, {}},
        {"CatalogLookupFailureStopsGroup", [] { return ftpWidth().group(); },
         [](ScriptedExecutor& x) { x.fail("WIDTH", "no catalog"); }, "-", {"lookup WIDTH"},
         {err("ExecuteDBALTERFTPIP_2", "no catalog")}},
        {"RollbackFailureAfterProbeIsTheGroupsOwn",
         [] { return columnGroup("C", "").probe("0010", {beginIfNone(), Sql{"P"}}).step("0011", Sql{"S1"}).failure("0013").group(); },
         [](ScriptedExecutor& x) { x.fail("P", "no column").fail("#rollback", "gone"); },
         "-",
         {"begin", "exec P", "rollback"},
         {err("0010", "no column"), err("0013", "gone")}},
        {"CustomFunctionRunsInsteadOfForm",
         [] {
             // A custom function replaces the probe and steps altogether, so the mark is its own
             // responsibility.
             return columnGroup("X", "")
                 .custom([](GroupContext& c) {
                     // runLogged writes the error line under C1 and reports whether the unit
                     // succeeded. Setting the mark only on success gives "-+" here: Q is busy in
                     // the first cycle and is run again in the second.
                     if (c.runLogged("C1", {Sql{"Q"}})) c.setDone(true);
                 })
                 .group();
         },
         [](ScriptedExecutor& x) { x.fail("Q", "busy", 1); },
         "-+",
         {"exec Q", "exec Q"},
         {err("C1", "busy")}},
        {"StatementsWithoutSqliteTextAreSkippedThere",
         [] { return columnGroup("C", "").probe("0010", Sql{"P", "p"}).step("0011", {Sql{"A"}, Sql{"B", "b"}}).group(); },
         [](ScriptedExecutor& x) { x.fail("p", "no column", 1); }, "+", {"probe p", "exec b"}, {err("0010", "no column")},
         Engine::Sqlite},
        {"SqlServerOnlyGroupIsDoneOnSqlite",
         [] {
             Group g = twoColumns();
             // On SQLite the group is marked done without even its probe being sent, hence the
             // empty list of calls.
             g.sqlServerOnly = true;
             return g;
         },
         none, "+", {}, {}, Engine::Sqlite},
    };
}

class GroupForms : public ::testing::TestWithParam<Case> {};

TEST_P(GroupForms, RunsAsDeclared) {
    const Case& c = GetParam();
    // The length of marks sets the number of cycles, so "-+" runs two.
    const auto r = runGroupCycles(c.group(), static_cast<int>(std::strlen(c.marks)), c.script, c.engine, Start::Connected);
    zldr::test::expectCycles(r, c.marks, c.calls, c.log);
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, which
// binds the name of every case.
INSTANTIATE_TEST_SUITE_P(Runner, GroupForms, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A bundle is entered only while its guard group is not done, though its own groups
// may still be clear.
TEST(Schedule, BundleIsEnteredWhileGuardIsNotDone) {
    ScriptedExecutor ex;
    // P11 and S11 fail for good, so 11a can never be done, while S61 fails once and lets 61 be
    // done in the second cycle.
    ex.fail("P11", "no column").fail("S11", "bad").fail("S61", "busy", 1);
    Schedule s;
    // The bundle names 61 as its guard and stands before it. In the second cycle the guard is
    // still clear when the bundle is reached, so the bundle's groups run once more before 61 is
    // done.
    s.emplace_back(Bundle{"61", {columnGroup("11a", "").probe("0050", Sql{"P11"}).step("0051", Sql{"S11"}).group()}});
    s.emplace_back(columnGroup("61", "").step("ExecuteDB001_1", Sql{"S61"}).group());
    GroupRunner runner(ex, std::move(s), [](const QString&) {});

    runner.runSchedule();
    runner.runSchedule();
    EXPECT_TRUE(runner.isDone("61"));
    EXPECT_FALSE(runner.isDone("11a"));
    // A copy taken before the third cycle, since the runner goes on adding to the list in ex.
    const QStringList twoCycles = ex.calls;
    runner.runSchedule();
    EXPECT_EQ(ex.calls, twoCycles);  // third cycle: bundle skipped, 61 done
    EXPECT_EQ(twoCycles, QStringList({"probe P11", "exec S11", "exec S61", "probe P11", "exec S11", "exec S61"}));
}

TEST(Schedule, ErrorLineHasCarriageReturnAndIndent) {
    EXPECT_EQ(SchemaErrorText("0001", "Invalid object name 'dbo.setting'."),
              QString("Ошибка обновления 0001\r                     Invalid object name 'dbo.setting'."));
}

// The drop guard relies on this parsing to learn which table and columns a probe expects. The
// schema prefix and brackets are removed, the letter case is kept, a carriage return counts as a
// blank, and the column of the where clause follows those of the select list. Without a where
// clause only the selected columns are returned.
TEST(Schedule, ProbeTextsNameTheirTableAndColumns) {
    struct P {
        QString text;
        QString table;
        QStringList columns;
    };
    const P probes[] = {
        {"select idn from dbo.setting where idn = '-1'", "setting", {"idn"}},
        {"select [RISK_RULE1], [RISK_RULE2] from [dbo].[SETTING] where idn = '-1'", "SETTING",
         {"RISK_RULE1", "RISK_RULE2", "idn"}},
        {"select\r ERROR_USERIDN, ERROR_DATE\rfrom dbo.DOC_HEADER where type = '-1'", "DOC_HEADER",
         {"ERROR_USERIDN", "ERROR_DATE", "type"}},
        {"select docout from dbo.setting", "setting", {"docout"}},
        {"select IDN from dbo.GOODS_SHELF_LIFE_USER where COUNT_PRINT = '-1'", "GOODS_SHELF_LIFE_USER",
         {"IDN", "COUNT_PRINT"}},
    };
    for (const P& p : probes) {
        const auto t = ParseProbe(p.text);
        // Stops here on an empty result, which the lines below would otherwise dereference.
        ASSERT_TRUE(t) << p.text.toStdString();
        EXPECT_EQ(t->table, p.table);
        EXPECT_EQ(t->columns, p.columns);
    }
    // An aggregate names no column and a transaction statement no table, so both give an empty
    // result rather than a partial one.
    EXPECT_FALSE(ParseProbe("select count(*) from dbo.T"));
    EXPECT_FALSE(ParseProbe("BEGIN TRANSACTION;"));
}

}  // namespace
