/*
 * Runs the schema executor, the worker and the group runner against real SQLite files in a
 * temporary folder. The executor tests cover opening on demand, look-ups, catalog questions and
 * transactions. The other two tests let a schedule build a table from nothing and replace a table
 * of an older layout, then inspect the file through look-ups and the log. Log lines are compared
 * by position, so a new message in a cycle shifts the expected indexes.
 */
#include "schema/db_executor.h"
#include "schema/worker.h"

#include "example_unit.h"
#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;

namespace {

class RealSqlite : public ::testing::Test {
protected:
    // Every executor built from this works on the same file, which lets a second one check what
    // the first has written.
    db::ConnectionInfo info() const { return zldr::test::sqliteFileInfo(dir.filePath("DB/test.sqlite")); }
    QTemporaryDir dir;
};

TEST_F(RealSqlite, StatementsLookupsAndCatalog) {
    DbStatementExecutor ex(info());
    EXPECT_FALSE(ex.isConnected());
    ex.execute("create table ITEM (IDN varchar(36) not null primary key, NM varchar(75))");  // opens on demand
    EXPECT_TRUE(ex.isConnected());
    ex.execute("insert into ITEM (IDN, NM) values ('1', 'one')");
    ex.execute("insert into ITEM (IDN, NM) values ('2', 'two')");

    // The probe passes although no row matches: it asks whether the table and its columns exist,
    // not whether there is data.
    ex.probe("select NM from ITEM where IDN = '-1'");
    try {
        ex.probe("select NOTE from ITEM where IDN = '-1'");
        FAIL() << "a missing column must fail the probe";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains("NOTE")) << e.message().toStdString();
    }
    EXPECT_TRUE(ex.isConnected());  // a failing statement does not cost the connection
    ex.close();
    ex.probe("select NM from ITEM where IDN = '-1'");  // a closed connection reopens on demand
    EXPECT_TRUE(ex.isConnected());

    const LookupRows rows = ex.lookup("select IDN, NM from ITEM order by IDN");
    ASSERT_EQ(rows.rows.size(), 2u);
    // Column names are matched without regard to case. With two rows, index 2 is past the end and
    // gives no value instead of an error.
    EXPECT_EQ(rows.value(1, "nm")->toString(), "two");
    EXPECT_FALSE(rows.value(2, "NM"));

    EXPECT_TRUE(ex.tableExists("item"));
    EXPECT_FALSE(ex.tableExists("GOODS"));
    EXPECT_TRUE(ex.columnExists("ITEM", "nm"));
    EXPECT_FALSE(ex.columnExists("ITEM", "NOTE"));
    EXPECT_EQ(ex.rowCount("ITEM"), 2);

    // The copy takes part in the open transaction: after the rollback the new table is gone, after
    // the commit it is there with both rows.
    ex.begin();
    ex.copyTable("ITEM", "ITEM_OLD");
    ex.rollback();
    EXPECT_FALSE(ex.tableExists("ITEM_OLD"));
    ex.begin();
    ex.copyTable("ITEM", "ITEM_OLD");
    ex.commit();
    EXPECT_EQ(ex.rowCount("ITEM_OLD"), 2);
    // The argument must be a plain table name; anything more is refused with an error, not put
    // into a statement.
    EXPECT_THROW(ex.rowCount("ITEM; drop table ITEM"), db::DbError);
}

TEST_F(RealSqlite, ExampleUnitCreatesItsTableOnceAndThenOnlyCycles) {
    QStringList log;
    SchemaWorker worker(std::make_unique<DbStatementExecutor>(info()), example::ExampleSchedule(),
                        {[&](const QString& l) { log << l; }, [](const QString&) {}});
    worker.runCycle();
    // A new database: one line says so; then the failed probe, and the drop of the
    // missing table failing as on any new database.
    ASSERT_EQ(log.size(), 6) << log.join("\n").toStdString();
    EXPECT_EQ(log[1], QString::fromUtf8(kCreatingSchemaText));
    EXPECT_TRUE(log[2].startsWith(SchemaErrorText("9001", ""))) << log[2].toStdString();
    EXPECT_TRUE(log[3].startsWith(SchemaErrorText("9002", ""))) << log[3].toStdString();
    EXPECT_EQ(log[4], "YES");

    // The second cycle finds the table, so nothing is left between the begin and end lines but the
    // state.
    log.clear();
    worker.runCycle();
    EXPECT_EQ(log, QStringList({"BEGIN_Test_Connect", "YES", "END_Test_Connect"}));
    EXPECT_TRUE(worker.runner().isDone("E1"));
    EXPECT_TRUE(worker.runner().isDone("E2"));

    // A fresh executor reads the result from the file, independent of what the worker remembers
    // about its groups.
    DbStatementExecutor check(info());
    EXPECT_TRUE(check.columnExists("EXAMPLE_ITEM", "NOTE"));
    EXPECT_FALSE(check.lookup("select name from sqlite_master where name = 'IEXAMPLE_ITEM_NM'").empty());
}

// A table of an older layout that still holds rows is kept under a dated name; the
// new table takes its place.
TEST_F(RealSqlite, OlderTableWithRowsIsKeptAside) {
    {
        // This layout lacks NM, so the probe of the group below fails on a table that exists and
        // holds one row. The index has the same name as the one the group creates later.
        DbStatementExecutor setup(info());
        setup.execute("create table ITEM (IDN varchar(36) not null primary key)");
        setup.execute("create index IITEM_IDN on ITEM(IDN)");
        setup.execute("insert into ITEM (IDN) values ('kept')");
    }
    // The same texts on both engines.
    const char* const kProbe = "select NM from ITEM where IDN = '-1'";
    const char* const kDrop = "DROP TABLE ITEM";
    const char* const kCreate = "create table ITEM (IDN varchar(36) not null primary key, NM varchar(75))";
    const char* const kIndex = "create index IITEM_IDN on ITEM(IDN)";
    // The steps depend on their order: the failed probe starts the repair, the drop makes room,
    // and only then can the create and its index succeed. The old row has to be saved before step
    // 0002 runs.
    const Group item = tableGroup("I", "Table ITEM")
                           .probe("0001", Sql{kProbe, kProbe})
                           .drop("0002", Sql{kDrop, kDrop})
                           .create("0003", Sql{kCreate, kCreate})
                           .followUp("0004", Sql{kIndex, kIndex})
                           .failure("0005");
    DbStatementExecutor ex(info());
    QStringList log;
    GroupRunner runner(ex, Schedule{item}, [&](const QString& l) { log << l; });
    runner.runSchedule();
    EXPECT_TRUE(runner.isDone("I"));
    ASSERT_EQ(log.size(), 2) << log.join("\n").toStdString();
    EXPECT_TRUE(log[1].startsWith("Таблица ITEM прежнего вида (строк: 1) сохранена как ITEM_")) << log[1].toStdString();

    // The dated name is known only at run time, so it is taken from the log line as its last word;
    // rewording that message would break the look-up below.
    const QString aside = log[1].section(' ', -1);
    EXPECT_EQ(ex.lookup("select IDN from " + aside).rows.at(0).at(0).toString(), "kept");
    // The old row lives on in the set-aside table alone and is not carried into the new one.
    EXPECT_EQ(ex.rowCount("ITEM"), 0);
    EXPECT_TRUE(ex.columnExists("ITEM", "NM"));
}

}  // namespace
