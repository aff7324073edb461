/*
 * Runs the settings groups from a table of scripted cases and then on an empty SQLite file. A case
 * names a group, scripts the refusals and answers of the executor, and lists the calls and log
 * lines expected over one or more cycles; expectFamilyCase does the running and comparing. A
 * separate test pins the ids, their order and their counts. The SQLite test runs the family twice
 * on one file, the second time expecting no repair at all.
 */
#include "schema/groups_settings.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr::schema;
using zldr::test::ScriptedExecutor;
using zldr::test::declaredType;
using zldr::test::expectLines;
using zldr::test::runFamilyOnce;
using zldr::test::RecordingExecutor;

namespace {

// Builds the expected line with SchemaErrorText itself, so a case states only the step and the
// message.
QString err(const QString& step, const QString& message) { return SchemaErrorText(step, message); }

using Case = zldr::test::FamilyCase;

// The first word of an expected call is its kind: probe, lookup, exec, or a bare begin, commit or
// rollback. A star stands for text that is not compared.
const QString kBarProbe = "probe select PRFX from dbo.SETTING_BAR where PRFX = '-1'";
// A lookup, not a probe: finding no row is an ordinary answer, so the missing row leads to the
// insert without a log line.
const QString kRow1 = "lookup select idn from dbo.setting where idn = '1'";
const QString kInsertRow1 = "exec insert into dbo.setting (idn) values (1);";
// One missing column fails the whole probe. The condition need not match a row, since the probe
// asks only whether the names exist.
const QString kProbe13 = "probe select USEUNITS, LOGIN_QR, iface, wardef, addressin, addressout from dbo.SETTING where idn = '-1'";
// Group 68 reads the present width first. A width of 15 leads to begin, this statement and commit;
// at 255 the group stops after the lookup. When the statement is refused the group rolls back, and
// the next cycle reads the width again.
const QString kAlterFtpIp = "exec alter table SETTING alter column  [FTPIP] [varchar](255);";

// The fields of a case are its name, the group id, the script, one mark for each cycle, the calls
// of all cycles in a row and the log lines. The mark is - for a cycle that leaves the group to be
// retried and + for one that ends with it done, so "-+" runs two cycles.
std::vector<Case> cases() {
    return {
        // The first seed row breaks the unit: the second is never inserted, and the next
        // cycle's probe finds the table and does not try again.
        {"SettingBarSeedFailureThenDoneByProbe", "2",
         [](ScriptedExecutor& x) { x.fail("SETTING_BAR where PRFX", "Invalid object name", 1).fail("('22'", "UNIQUE KEY violation"); },
         "-+",
         {kBarProbe, "exec CREATE TABLE [dbo].[SETTING_BAR](*", "exec ALTER TABLE [DBO].[SETTING_BAR] ADD CONSTRAINT [USETTING_BAR]*",
          "exec ALTER TABLE [dbo].[SETTING_BAR] ADD CONSTRAINT [PK_SETTING_BAR]*", "exec insert into [dbo].[SETTING_BAR] (PRFX*('22'*",
          kBarProbe},
         {err("0005", "Invalid object name"), err("0006", "UNIQUE KEY violation")}},
        {"SettingBarSeedsBothRows", "2", [](ScriptedExecutor& x) { x.fail("SETTING_BAR where PRFX", "Invalid object name", 1); }, "+",
         {kBarProbe, "exec CREATE*", "exec ALTER*", "exec ALTER*", "exec insert*('22', 2, 6, 0, 1, 1, 3, 0, 0, 1);",
          "exec insert*('23', 2, 5, 0, 1, 2, 3, 0, 0, 1);"},
         {err("0005", "Invalid object name")}},
        {"Row1PresentInsertsNothing", "11c", [](ScriptedExecutor& x) { x.rows("where idn = '1'", {"idn"}, {{1}}); }, "+", {kRow1}, {}},
        {"Row1MissingIsInserted", "11c", [](ScriptedExecutor&) {}, "+", {kRow1, kInsertRow1}, {}},
        {"Row1InsertFailureRollsBackAndRetries", "11c",
         [](ScriptedExecutor& x) {
             // Refused once, so the same insert succeeds in the second cycle.
             x.fail("values (1)", "Invalid object name 'dbo.setting'", 1);
             // Opens a transaction before the group runs, which is the begin at the head of the
             // expected calls. The failed insert rolls it back, and the second cycle then works
             // without one.
             x.begin();
         },
         "-+",
         {"begin", kRow1, kInsertRow1, "rollback", kRow1, kInsertRow1},
         {err("0064", "Invalid object name 'dbo.setting'")}},
        // Without iface the fill of USEUNITS fails; iface is added later in the same pass and
        // the next cycle's probe finds all six columns.
        {"UseUnitsFillFailsWithoutIface", "13",
         [](ScriptedExecutor& x) {
             // The probe fails once, but the fill of USEUNITS is refused without limit. The group
             // still ends done, because the second cycle stops at the successful probe and never
             // reaches the fill.
             x.fail("from dbo.SETTING where idn = '-1'", "Invalid column name 'USEUNITS'", 1)
                 .fail("update dbo.setting set useunits", "Invalid column name 'iface'");
         },
         "-+",
         {kProbe13, "exec alter table dbo.SETTING add USEUNITS int;", "exec update dbo.setting set useunits = case*",
          "exec alter table dbo.SETTING add LOGIN_QR int;", "exec alter table dbo.SETTING add iface int;",
          "exec alter table dbo.SETTING add wardef int default 0;", "exec update dbo.SETTING set wardef = 0;",
          "exec alter table dbo.SETTING add addressin int default 0;", "exec alter table dbo.SETTING add addressout int default 0;",
          kProbe13},
         {err("0114", "Invalid column name 'USEUNITS'"), err("0120", "Invalid column name 'iface'")}},
        {"FtpIpOf15IsWidened", "68", [](ScriptedExecutor& x) { x.rows("col.max_length", {"max_length"}, {{15}}); }, "+",
         {"lookup select schema_name(tab.schema_id)*", "begin", kAlterFtpIp, "commit"}, {}},
        {"FtpIpOf255OnlyReadsTheCatalog", "68", [](ScriptedExecutor& x) { x.rows("col.max_length", {"max_length"}, {{255}}); }, "+",
         {"lookup select schema_name(tab.schema_id)*"}, {}},
        {"FtpIpWideningFailureRollsBackAndRetries", "68",
         [](ScriptedExecutor& x) { x.rows("col.max_length", {"max_length"}, {{15}}).fail("alter column", "lock request time out", 1); },
         "-+",
         {"lookup*", "begin", kAlterFtpIp, "rollback", "lookup*", "begin", kAlterFtpIp, "commit"},
         {err("ExecuteDBALTERFTPIP_2", "lock request time out")}},
        // The risk update runs in a transaction of the worker's connection around its own batch.
        {"RiskThresholdsAddedAndFilledInATransaction", "67",
         [](ScriptedExecutor& x) { x.fail("[RISK_RULE2] from", "Invalid column name 'RISK_RULE1'", 1); }, "+",
         {"probe select [RISK_RULE1]*", "exec ALTER TABLE [dbo].[SETTING] ADD [RISK_RULE1]*", "begin",
          "exec BEGIN TRANSACTION;\rupdate [dbo].[SETTING] set [RISK_RULE1] = 300, [RISK_RULE2] = 1000;\rCOMMIT TRANSACTION;", "commit"},
         {err("ExecuteDB006", "Invalid column name 'RISK_RULE1'")}},
    };
}

class SettingsGroupCases : public ::testing::TestWithParam<Case> {};

// The family is built anew for each case, so no case sees groups another one has used.
TEST_P(SettingsGroupCases, RunAsScheduled) { zldr::test::expectFamilyCase(SettingsGroups(), GetParam()); }

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsGroupCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The step names and completion counts the log and the retries depend on.
TEST(SettingsGroups, DeclaredInScheduleOrderWithTheirCounts) {
    // The number is how many counted steps a group needs to be done. Group 13 has 6, one for each
    // column in its probe. A change in a group's counted steps has to be repeated here.
    const std::vector<std::pair<QString, int>> expected = {{"1", 1},  {"2", 1},  {"11c", 1}, {"13", 6}, {"43", 19},
                                                           {"48", 1}, {"49", 1}, {"67", 2},  {"68", 1}};
    zldr::test::expectIdsAndCounts(SettingsGroups(), expected);
}

TEST(SettingsGroupsOnSqlite, FirstPassCreatesFinalLayoutSecondFindsAllDone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const zldr::db::ConnectionInfo info = zldr::test::sqliteFileInfo(dir.filePath("settings.sqlite"));

    {
        // The block ends the first executor before the second opens the same file, so the second
        // pass starts with nothing but what was stored.
        RecordingExecutor ex(info);
        QStringList log;
        EXPECT_EQ(runFamilyOnce(ex, SettingsGroups(), log), QStringList());  // the groups left not done
        // Only the two tables' probes (and the drop of the missing SETTING) fail on an empty
        // file; no column group repairs anything.
        expectLines(log, {"Ошибка обновления 0001*", "Ошибка обновления 0002*", "Ошибка обновления 0005*"}, "log");

        // Filled by declaredType with the column's default, and overwritten by the later call.
        QString dflt;
        // The new table has the wide column from the start, so group 68 finds nothing to widen.
        EXPECT_EQ(declaredType(ex, "SETTING", "FTPIP"), "varchar(255)");
        EXPECT_EQ(declaredType(ex, "SETTING", "RISK_RULE2", &dflt), "decimal(17,2)");
        EXPECT_EQ(dflt, "1000");
        // Lowered before comparing, so the spelling of the type in the declaration does not
        // matter.
        EXPECT_EQ(declaredType(ex, "SETTING", "ZERO_PART", &dflt).toLower(), "integer");
        EXPECT_EQ(dflt, "1");
        for (const char* column : {"USEUNITS", "VER", "VER_TEST", "PIN", "iface", "docoutnds", "PRNECC"})
            EXPECT_FALSE(declaredType(ex, "SETTING", column).isEmpty()) << column;
        EXPECT_EQ(ex.lookup("select PRFX from SETTING_BAR order by PRFX").rows.size(), 2u);
        // Reads the row that group 11c puts in, which is why the lookup asks for IDN 1 by value.
        const LookupRows row1 = ex.lookup("select V_PART, ZERO_PART, docout from SETTING where IDN = 1");
        ASSERT_EQ(row1.rows.size(), 1u);
        EXPECT_EQ(row1.value(0, "ZERO_PART")->toInt(), 1);
        EXPECT_EQ(row1.value(0, "docout")->toInt(), 0);
        EXPECT_TRUE(zldr::test::hasSqliteObject(ex, "index", "IFK_SETTING_ENT"));
    }
    {
        RecordingExecutor ex(info);
        QStringList log;
        EXPECT_EQ(runFamilyOnce(ex, SettingsGroups(), log), QStringList());  // the groups left not done
        EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
        // Probes and lookups are not in this list, so it is empty when nothing was created,
        // altered or filled.
        EXPECT_TRUE(ex.executed.isEmpty()) << ex.executed.join("\n").toStdString();
        // Still two rows: the seeds are not inserted again when the table is already there.
        EXPECT_EQ(ex.lookup("select PRFX from SETTING_BAR").rows.size(), 2u);
    }
}

}  // namespace
