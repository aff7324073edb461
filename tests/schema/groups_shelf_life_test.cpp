/*
 * Runs the shelf life groups on a scripted executor and then on a SQLite file. The scripted tests
 * build a schedule from chosen ids, refuse single statements and compare the done state, the
 * logged steps and the statements sent; they cover the groups that finish after a failure and
 * those that must be retried. The SQLite tests check the final layout, the unique keys and the
 * trigger that copies earlier states into the archive table. The log helpers reduce full log lines
 * to step and message, so expectations stay short.
 */
#include "schema/groups_shelf_life.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::RecordingExecutor;
using zldr::test::repairStatements;
using zldr::test::text;

namespace {

// The schedule follows the order of the ids given, not that of the family.
Schedule scheduleOf(const QStringList& ids) {
    Schedule s;
    for (const QString& id : ids)
        for (const Group& g : ShelfLifeGroups())
            if (g.id == id) s.emplace_back(g);
    // An unknown id makes the schedule too short, an id declared twice makes it too long. It is
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(s.size(), std::size_t(ids.size())) << ids.join(' ').toStdString();
    return s;
}

// The schema error lines as "step: message", in order.
QStringList logged(const QStringList& log) {
    // A line is the step, a carriage return, exactly 21 spaces and the message. The dot has to
    // match line breaks as well, because a message may run over several lines.
    static const QRegularExpression re(QStringLiteral("^Ошибка обновления ([^\r]*)\r {21}(.*)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (const QString& line : log) {
        // A line of another form is kept under the mark <other>, so an unexpected message breaks
        // the comparison and does not vanish from it.
        const auto m = re.match(line);
        out << (m.hasMatch() ? m.captured(1) + QStringLiteral(": ") + m.captured(2) : QStringLiteral("<other> ") + line);
    }
    return out;
}

// Cuts at the first ": ", so a step name must not contain that pair of characters.
QStringList steps(const QStringList& log) {
    QStringList out;
    for (const QString& l : logged(log)) out << l.section(QStringLiteral(": "), 0, 0);
    return out;
}

struct Cycle : zldr::test::GroupCycle {
    // Takes a list of ids so that neighbouring groups can share one runner and one log.
    explicit Cycle(const QStringList& ids) : GroupCycle(scheduleOf(ids)) {
        // A new database: every probe fails and so does the drop of the missing table.
        ex.fail(QStringLiteral("= '-1'"), QStringLiteral("Invalid column name"));
        ex.fail(QStringLiteral("DROP TABLE"), QStringLiteral("Cannot drop the table"));
    }
};

// Group 32 has no drop step and is done after its first repair attempt, even a failed one.
TEST(ShelfLifeGroups, UserTableIsDoneAfterOneAttempt) {
    Cycle failed({"32"});
    // Refused without limit, so a second attempt would fail again and show in the calls checked
    // below.
    failed.ex.fail("CREATE TABLE [dbo].[GOODS_SHELF_LIFE_USER](", "Foreign key references invalid table 'dbo.WAREHOUSE'.");
    failed.runner->runSchedule();
    EXPECT_TRUE(failed.runner->isDone("32"));
    EXPECT_EQ(steps(failed.log), QStringList({"019111", "019112"})) << text(failed.log);
    // Cycle would refuse a drop and log it, so the absence is checked in the calls themselves.
    EXPECT_FALSE(failed.ex.calls.join('\n').contains("DROP TABLE")) << "no drop step";
    // The key shares the create's unit; the other four steps still run.
    EXPECT_EQ(repairStatements(failed.ex.calls).size(), 5) << text(failed.ex.calls);
    failed.ex.calls.clear();
    failed.runner->runSchedule();
    EXPECT_TRUE(failed.ex.calls.isEmpty()) << text(failed.ex.calls);

    Cycle ok({"32"});
    ok.runner->runSchedule();
    EXPECT_TRUE(ok.runner->isDone("32"));
    const QStringList ran = repairStatements(ok.ex.calls);
    // Create, key and four further steps make 6; the failed run above sent 5, because its key was
    // skipped.
    ASSERT_EQ(ran.size(), 6) << text(ran);
    EXPECT_TRUE(ran[0].endsWith(") ON [PRIMARY];"));
    // The key statement breaks its line with a bare carriage return.
    EXPECT_TRUE(ran[1].contains("[PK_GOODS_SHELF_LIFE_USER]\r PRIMARY KEY")) << ran[1].toStdString();
}

// Group 11a counts its create and its key separately, then each of the three keys: five.
TEST(ShelfLifeGroups, GoodsLifeNeedsAllFiveCounts) {
    struct Case {
        // A null pointer means that nothing is refused beyond the probe and the drop.
        const char* failing;
        QStringList steps;
        bool done;
    };
    // The first two steps are the probe and the drop on a new database. A refused create and a
    // refused primary key are both logged as 0052, so the step name does not tell them apart. Any
    // one refusal leaves the group short of five counts and open for a retry.
    const Case cases[] = {
        {nullptr, {"0050", "0051"}, true},
        {"[PK_GOODS_LIFE] PRIMARY KEY", {"0050", "0051", "0052"}, false},
        {"CREATE TABLE [dbo].[GOODS_LIFE](", {"0050", "0051", "0052"}, false},
        {"[U_GOODS_LIFE] UNIQUE", {"0050", "0051", "0055"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing ? c.failing : "none");
        Cycle cycle({"11a"});
        if (c.failing) cycle.ex.fail(c.failing, "refused");
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("11a"), c.done);
        EXPECT_EQ(steps(cycle.log), c.steps) << text(cycle.log);
    }
}

// "01935" is the failure step of group 30 and the probe step of group 31: the log lines
// differ only by their messages.
TEST(ShelfLifeGroups, SharedStepNameOfGroups30And31) {
    // Both groups run in one schedule, 30 first, so their lines land in one log in that order.
    Cycle cycle({"30", "31"});
    // Not SQL text but the executor's own rollback, which is made to fail once.
    cycle.ex.fail("#rollback", "Transaction rollback failed", 1);
    // Gives group 30 an open transaction, so that there is something to roll back.
    cycle.ex.begin();
    cycle.runner->runSchedule();
    EXPECT_EQ(logged(cycle.log), QStringList({"01931: Invalid column name", "01935: Transaction rollback failed",
                                              "01935: Invalid column name"}));
    // The failure keeps group 30 open but does not stop the runner from going on to group 31.
    EXPECT_FALSE(cycle.runner->isDone("30"));
    EXPECT_TRUE(cycle.runner->isDone("31"));
}

// Group 31 adds three counted columns and renews the trigger in a step that does not count.
TEST(ShelfLifeGroups, ArchiveColumnsRenewTheTrigger) {
    struct Case {
        const char* failing;
        QStringList steps;
        bool done;
    };
    // 01935 is the failed probe. A refused trigger logs 01939 and the group is still done; a
    // refused column logs 01938 and leaves two of the three counts.
    const Case cases[] = {
        {nullptr, {"01935"}, true},
        {"CREATE OR ALTER TRIGGER", {"01935", "01939"}, true},
        {"GOODS_SHELF_LIFE_ARCH add [PRICECHECK]", {"01935", "01938"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing ? c.failing : "none");
        Cycle cycle({"31"});
        if (c.failing) cycle.ex.fail(c.failing, "refused");
        cycle.runner->runSchedule();
        EXPECT_EQ(cycle.runner->isDone("31"), c.done);
        EXPECT_EQ(steps(cycle.log), c.steps) << text(cycle.log);
        const QStringList ran = repairStatements(cycle.ex.calls);
        // Three columns and the trigger are sent in each row, refused or not, so a failed column
        // does not hold back the trigger.
        ASSERT_EQ(ran.size(), 4) << text(ran);
        EXPECT_TRUE(ran[3].startsWith("CREATE OR ALTER TRIGGER [dbo].[TR_GOODS_SHELF_LIFE_u] ON [dbo].[GOODS_SHELF_LIFE]\n"
                                      "AFTER UPDATE AS SET NOCOUNT ON;"));
    }
}

TEST(ShelfLifeGroups, ArchiveTableGetsTheFirstTriggerForm) {
    // Each group gets its own cycle, so the statements of the two trigger forms cannot mix.
    Cycle first({"29"});
    first.runner->runSchedule();
    Cycle current({"31"});
    current.runner->runSchedule();
    const QStringList a = repairStatements(first.ex.calls).filter("TRIGGER");
    const QStringList b = repairStatements(current.ex.calls).filter("TRIGGER");
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 1);
    EXPECT_FALSE(a[0].contains("<>")) << "the first form archives every update";
    // d is the row before the update and i the row after it, so this form compares the old last
    // day with the new one.
    EXPECT_TRUE(b[0].contains("d.[LAST_DATE] <> i.[LAST_DATE]"));
}

// ---- the SQLite forms on a real file

class ShelfLifeSqlite : public zldr::test::SqliteFamilyTest {
protected:
    ShelfLifeSqlite() : SqliteFamilyTest(ShelfLifeGroups) {}
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Minimal stand-ins for the tables other families create.
        DbStatementExecutor setup(info);
        for (const char* t : {"GOODS", "GOODS_GROUP", "WAREHOUSE", "PERSONAL"})
            setup.execute(QString("create table %1 (IDN varchar(36) not null primary key)").arg(t));
        setup.execute("create table DEV (IDN varchar(128) not null primary key)");
        // Two goods, because the trigger test needs a second shelf record that its updates do not
        // touch.
        setup.execute("insert into GOODS (IDN) values ('g1')");
        setup.execute("insert into GOODS (IDN) values ('g2')");
        setup.execute("insert into WAREHOUSE (IDN) values ('w1')");
        // Needed by the print records, which name a user.
        setup.execute("insert into PERSONAL (IDN) values ('p1')");
    }
};

TEST_F(ShelfLifeSqlite, CreatesFinalLayoutOnceThenOnlyProbes) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log)) << text(log);
    // Nine lines for five tables: a probe and a drop for four of them, and for group 32 the probe
    // 019111 alone, as it has no drop.
    EXPECT_EQ(steps(log), QStringList({"0050", "0051", "0178", "0179", "0187", "0188", "019111",
                                       "ExecuteDBCREATEGOODS_CHECK_LIFE", "ExecuteDBCREATEGOODS_CHECK_LIFE_1"}))
        << text(log);

    EXPECT_EQ(columns(ex, "GOODS_LIFE"),
              QStringList({"IDN", "IDN_GOODS_GROUP", "IDN_GOODS", "DISCNT_PRCNT", "CNT_DD", "REF_1C"}));
    EXPECT_EQ(columns(ex, "GOODS_SHELF_LIFE"),
              QStringList({"IDN", "IDN_WAREHOUSE", "IDN_GOODS", "LAST_DATE", "IDN_USER", "DT", "IDN_USER_PRINT",
                           "DT_PRINT", "COUNT_PRINT", "WEIGHT_PRINT", "PRICECHECK", "LAST_DATE_PRINT"}));
    // The archive has its own IDN and the IDN of the record it came from. It repeats the other
    // columns of GOODS_SHELF_LIFE except LAST_DATE_PRINT.
    EXPECT_EQ(columns(ex, "GOODS_SHELF_LIFE_ARCH"),
              QStringList({"IDN", "IDN_GOODS_SHELF_LIFE", "IDN_WAREHOUSE", "IDN_GOODS", "LAST_DATE", "IDN_USER", "DT",
                           "IDN_USER_PRINT", "DT_PRINT", "COUNT_PRINT", "WEIGHT_PRINT", "PRICECHECK"}));
    const QStringList user = columns(ex, "GOODS_SHELF_LIFE_USER");
    EXPECT_EQ(user.size(), 12);
    EXPECT_TRUE(user.contains("LAST_DATE") && user.contains("PRINT_FROM_1C")) << text(user);
    EXPECT_EQ(columns(ex, "GOODS_CHECK_LIFE").size(), 8);
    EXPECT_TRUE(zldr::test::hasSqliteObject(ex, "trigger", "TR_GOODS_SHELF_LIFE_u"));

    expectNextRunChangesNothing();
}

// The archive keeps the earlier state of every update that changes or clears the last day.
TEST_F(ShelfLifeSqlite, TriggerArchivesOnlyChangesOfTheLastDay) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log));
    // The first record of a new table, so it gets IDN 1, which the archive rows are checked
    // against.
    ex.execute("insert into GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, COUNT_PRINT) "
               "values ('w1', 'g1', '2024-05-01 00:00:00', 1)");
    // A bystander with its own date and count, so an archive row taken from the wrong record would
    // show.
    ex.execute("insert into GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, COUNT_PRINT) "
               "values ('w1', 'g2', '2024-06-01 00:00:00', 7)");

    struct Case {
        const char* update;
        const char* archivedDate;  // nullptr: nothing archived; "" : archived with a null date
        int archivedCount;
    };
    // The updates build on each other, so their order matters. The count goes 1, 2, 3 without a
    // change of date; the third update moves the date to 3 May and archives the state before it, 1
    // May with count 3. Clearing the date archives 3 May with count 4. The last update touches
    // only the count, yet is archived because the date is null.
    const Case cases[] = {
        {"set COUNT_PRINT = 2", nullptr, 0},
        {"set LAST_DATE = '2024-05-01 00:00:00', COUNT_PRINT = 3", nullptr, 0},
        {"set LAST_DATE = '2024-05-03 00:00:00', COUNT_PRINT = 4", "2024-05-01 00:00:00", 3},
        {"set LAST_DATE = NULL", "2024-05-03 00:00:00", 4},
        {"set COUNT_PRINT = 5", "", 4},
    };
    // Archive rows expected so far. It ends at 3, one for each case with an archivedDate.
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        ex.execute(QString("update GOODS_SHELF_LIFE %1 where IDN_GOODS = 'g1'").arg(c.update));
        const LookupRows arch = ex.lookup(
            "select IDN_GOODS_SHELF_LIFE, IDN_GOODS, LAST_DATE, COUNT_PRINT from GOODS_SHELF_LIFE_ARCH order by IDN");
        if (!c.archivedDate) {
            EXPECT_EQ(int(arch.rows.size()), rows);
            continue;
        }
        // Raised before the comparison: exactly one row may be added by each archived update.
        ASSERT_EQ(int(arch.rows.size()), ++rows);
        // The lookup sorts by IDN, so the newest archive row comes last.
        const auto& last = arch.rows.back();
        EXPECT_EQ(last[0].toInt(), 1);
        EXPECT_EQ(last[1].toString(), "g1");
        EXPECT_EQ(last[2].toString(), c.archivedDate);
        // A null date also reads as an empty string, so the line above cannot tell the two apart;
        // this one requires a real null where the case has "".
        EXPECT_EQ(last[2].isNull(), *c.archivedDate == '\0');
        EXPECT_EQ(last[3].toInt(), c.archivedCount);
    }
}

TEST_F(ShelfLifeSqlite, UniqueKeysRefuseSecondRecords) {
    RecordingExecutor ex(info);
    QStringList log;
    ASSERT_TRUE(runOnce(ex, log));
    // The statement is repeated unchanged, so the second run is refused for the pair w1 and g1
    // that is already there.
    const char* shelf = "insert into GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS) values ('w1', 'g1')";
    ex.execute(shelf);
    EXPECT_THROW(ex.execute(shelf), db::DbError);
    // The same statement with the same print time is sent twice, and the second one must fail.
    const char* print = "insert into GOODS_SHELF_LIFE_USER (IDN_WAREHOUSE, IDN_USER, IDN_GOODS, DT_PRINT) "
                        "values ('w1', 'p1', 'g1', '2024-05-01 10:00:00')";
    ex.execute(print);
    EXPECT_THROW(ex.execute(print), db::DbError);
    // Not a second record but an unknown parent: SetUp puts only w1 into WAREHOUSE.
    EXPECT_THROW(ex.execute("insert into GOODS_CHECK_LIFE (IDN_WAREHOUSE) values ('nowhere')"), db::DbError);
}

}  // namespace
