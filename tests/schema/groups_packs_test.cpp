/*
 * Runs the pack and serial number groups, first on a scripted executor and then on a SQLite file.
 * The scripted test shows how creates refused for want of DEV are retried in the next cycle of the
 * same runner. The SQLite tests check keys and defaults, that a second pass changes nothing, and
 * that a table of the former layout is set aside with its rows. One table of groups and step names
 * drives the loops in both halves.
 */
#include "schema/db_executor.h"
#include "schema/groups_packs.h"
#include "schema/runner.h"

#include "support/schema_support.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::ScriptedExecutor;

namespace {

// The groups are moved out of the list PackGroups returns, and one test calls this twice, so each
// call relies on getting a full list of its own.
Schedule packSchedule() {
    Schedule s;
    for (Group& g : PackGroups()) s.emplace_back(std::move(g));
    return s;
}

// Ties a group id to its table and to the steps its log lines carry.
struct PackTable {
    QString group;
    QString table;
    QString probeStep, dropStep, createStep;
    // True where the create fails as long as DEV does not exist, which costs the group one more
    // cycle.
    bool refersToDev;
};

const std::vector<PackTable>& packTables() {
    static const std::vector<PackTable> t = {
        {"3", "DOC_PACK", "0008", "0009", "0010", true},
        {"4", "DOC_LINE_PACK", "0012", "0013", "0014", true},
        {"5", "DOC_LINE_SN", "0016", "0017", "0018", true},
        {"6", "SN_STOR", "0020", "0021", "0022", false},
    };
    return t;
}

// A new database: DEV comes later in the schedule, so the tables that refer to it are
// made in the second cycle; SN_STOR in the first.
TEST(PackGroups, TablesReferringToDevWaitForTheSecondCycle) {
    ScriptedExecutor x;
    x.fail("DROP TABLE", "Cannot drop the table");
    for (const PackTable& t : packTables()) {
        x.fail("from dbo." + t.table + " where", "Invalid object name 'dbo." + t.table + "'");
        // The final 1 limits this refusal to one use, so the create succeeds in the second cycle.
        // The probe and the drop have no limit and fail in both.
        if (t.refersToDev) x.fail("CREATE TABLE dbo." + t.table + " (", "Foreign key references invalid table 'dbo.DEV'.", 1);
    }
    QStringList log;
    GroupRunner runner(x, packSchedule(), [&](const QString& l) { log << l; });
    runner.runSchedule();
    for (const PackTable& t : packTables()) {
        EXPECT_EQ(runner.isDone(t.group), !t.refersToDev) << t.table.toStdString();
        // The carriage return ends the step name in the log line, so a longer name that starts
        // with the same digits cannot match.
        EXPECT_TRUE(log.filter("обновления " + t.probeStep + "\r").size() == 1) << t.table.toStdString();
        EXPECT_TRUE(log.filter("обновления " + t.dropStep + "\r").size() == 1) << t.table.toStdString();
        EXPECT_EQ(log.filter("обновления " + t.createStep + "\r").size(), t.refersToDev ? 1 : 0) << t.table.toStdString();
    }
    // Cleared so that the count below covers the second cycle alone: three tables, each with a
    // probe and a drop line, give 6. SN_STOR adds none although its probe would still fail,
    // because a done group is not run again.
    log.clear();
    runner.runSchedule();
    for (const PackTable& t : packTables()) EXPECT_TRUE(runner.isDone(t.group)) << t.table.toStdString();
    // The retry meets "no table" again at the probe and the drop, then creates.
    EXPECT_EQ(log.size(), 6) << log.join("\n").toStdString();
}

class PackSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables of other families the foreign keys name.
        for (const char* t : {"GOODS", "DEV"}) ex.execute(QString("create table %1 (IDN varchar(36) PRIMARY KEY)").arg(t));
        ex.execute("insert into GOODS (IDN) values ('G1')");
    }
    db::ConnectionInfo info() const { return zldr::test::sqliteFileInfo(dir.filePath("DB/zldr.sqlite")); }
    // What is done is remembered by the runner, so a new runner on the same executor has to probe
    // everything again, as a new process would.
    QStringList runOnce() {
        QStringList log;
        GroupRunner runner(ex, packSchedule(), [&](const QString& l) { log << l; });
        runner.runSchedule();
        for (const PackTable& t : packTables()) EXPECT_TRUE(runner.isDone(t.group)) << t.table.toStdString();
        return log;
    }
    // Only a DbError counts as a refusal; another exception fails the test. A statement that is
    // accepted keeps its effect, so the order of calls matters.
    bool refused(const QString& sql) {
        try {
            ex.execute(sql);
            return false;
        } catch (const db::DbError&) {
            return true;
        }
    }
    // Must stay declared before ex, whose initializer reads the path through info(). The reverse
    // order of destruction also lets ex go before the directory is removed.
    QTemporaryDir dir;
    DbStatementExecutor ex{info()};
};

TEST_F(PackSqlite, FirstPassCreatesTablesWithTheirKeysSecondOnlyProbes) {
    EXPECT_EQ(runOnce().size(), 8);  // probe and drop of each new table
    // SQLite raises schema_version with each change of the schema, so an equal value after the
    // second pass means that no table was altered or remade.
    const qint64 version = ex.lookup("PRAGMA schema_version").rows.at(0).at(0).toLongLong();
    EXPECT_TRUE(runOnce().isEmpty());
    EXPECT_EQ(ex.lookup("PRAGMA schema_version").rows.at(0).at(0).toLongLong(), version);

    for (const PackTable& t : packTables()) {
        const LookupRows cols = ex.lookup("PRAGMA table_info(" + t.table + ")");
        // Stays false when the column is missing altogether, so that case fails as well.
        bool numberNotNull = false;
        for (std::size_t i = 0; i < cols.rows.size(); ++i)
            if (cols.value(i, "name")->toString() == "NUMBER")
                numberNotNull = cols.value(i, "type")->toString() == "varchar(20)" && cols.value(i, "notnull")->toInt() == 1;
        EXPECT_TRUE(numberNotNull) << t.table.toStdString();
    }

    // %1 is the pack number and %2 the barcode. arg returns a new string, so the template can be
    // filled again.
    const QString pack = "insert into DOC_PACK (TYPE, DATE, NUMBER, NUM, IDN_GOODS, DATE_INS, BARCODE) values "
                         "('ЗАКАЗ', '2024-05-06 07:08:09', '12', %1, 'G1', '2024-05-06 07:10:00', '%2')";
    ex.execute(pack.arg(1).arg("P1"));
    const qint64 packId = ex.lookup("select IDN from DOC_PACK").rows.at(0).at(0).toLongLong();
    const QString line = "insert into DOC_LINE_PACK (TYPE, DATE, NUMBER, LINENUM, IDN_PACK, IDN_GOODS, COUNT_FACT, DATE_INS) "
                         "values ('ЗАКАЗ', '2024-05-06 07:08:09', '12', 1, %1, 'G1', 2.5, '2024-05-06 07:10:00')";
    struct Refusal {
        const char* what;
        QString sql;
    };
    // Each statement breaks one rule only: number 2 with barcode P1 repeats just the barcode,
    // number 1 with P2 just the number. The copy of pack is needed because replace edits in place.
    for (const Refusal& r : {Refusal{"same barcode", pack.arg(2).arg("P1")}, Refusal{"same pack number", pack.arg(1).arg("P2")},
                             Refusal{"unknown goods", QString(pack).replace("'G1'", "'G9'").arg(3).arg("P3")},
                             Refusal{"pack that does not exist", line.arg(packId + 100)}})
        EXPECT_TRUE(refused(r.sql)) << r.what;
    EXPECT_FALSE(refused(line.arg(packId)));
    // Number 2 and barcode P2 both occurred in refused inserts above; being accepted now shows
    // that those left nothing behind.
    EXPECT_FALSE(refused(pack.arg(2).arg("P2")));

    ex.execute("insert into SN_STOR (TYPE, DATE, NUMBER, IDN_GOODS, SN_GOODS, COUNT_GOODS, TYPE_STOR) values "
               "('ПРИХОД', '2024-05-06 07:08:09', '12', 'G1', 'SN-1', 1, 0)");
    // DATE_INS was not given, so the table stamped it. The text is read as local time; a stamp in
    // UTC would miss the limit by the zone's offset.
    const QDateTime stamped = QDateTime::fromString(ex.lookup("select DATE_INS from SN_STOR").rows.at(0).at(0).toString(),
                                                    "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(stamped.isValid());
    EXPECT_LT(qAbs(stamped.secsTo(QDateTime::currentDateTime())), 120);
}

// A DOC_LINE_SN of the layout before ERRSTORY counts as missing: its rows are kept aside
// and the table is made anew.
TEST_F(PackSqlite, SerialNumbersWithoutErrstoryAreKeptAsideAndRemade) {
    ex.execute("create table DOC_LINE_SN (IDN INTEGER PRIMARY KEY, SN_GOODS varchar(128))");
    ex.execute("insert into DOC_LINE_SN (IDN, SN_GOODS) values (1, 'SN-OLD')");
    const QStringList log = runOnce();
    ASSERT_EQ(log.filter("DOC_LINE_SN прежнего вида (строк: 1)").size(), 1) << log.join("\n").toStdString();
    // The name of the table set aside is taken as the last word of the log line, so the message
    // has to end with it.
    const QString aside = log.filter("DOC_LINE_SN прежнего вида").at(0).section(' ', -1);
    EXPECT_EQ(ex.lookup("select SN_GOODS from " + aside).rows.at(0).at(0).toString(), "SN-OLD");
    EXPECT_TRUE(ex.columnExists("DOC_LINE_SN", "ERRSTORY"));
    EXPECT_EQ(ex.rowCount("DOC_LINE_SN"), 0);
}

}  // namespace
