#include "schema/groups_indexes.h"
#include "schema/runner.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/schema_support.h"

#include <sqlite3.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::ScriptedExecutor;

namespace {

QString err(const QString& step, const QString& message) { return SchemaErrorText(step, message); }

using Case = zldr::test::FamilyCase;

const QString kTableLookup = "lookup SELECT CASE WHEN OBJECT_ID(N'dbo.GOODS_LIFE', N'U') IS NULL THEN 0 ELSE 1 END AS PRESENT";
const QString kIndexLookup =
    "lookup SELECT COUNT(*) AS PRESENT FROM sys.indexes WHERE object_id = OBJECT_ID(N'dbo.GOODS_LIFE') AND name = N'IX_GOODS_LIFE_GOODS'";
const QString kCreate = "exec CREATE INDEX IX_GOODS_LIFE_GOODS ON dbo.GOODS_LIFE(IDN_GOODS);";

void present(ScriptedExecutor& x, const char* pattern, int value, int times = -1) {
    x.rows(pattern, {"PRESENT"}, {{value}}, times);
}

// An index group on SQL Server: the catalog is asked for the table and the index, and the
// index is made only when missing; a failed create is logged and made in a later cycle.
std::vector<Case> cases() {
    return {
        {"MissingIndexIsMade", "ix_GOODS_LIFE_GOODS",
         [](ScriptedExecutor& x) {
             present(x, "N'U')", 1);
             present(x, "sys.indexes", 0);
         },
         "+", {kTableLookup, kIndexLookup, kCreate}, {}},
        {"IndexThereIsLeftAlone", "ix_GOODS_LIFE_GOODS",
         [](ScriptedExecutor& x) {
             present(x, "N'U')", 1);
             present(x, "sys.indexes", 1);
         },
         "+", {kTableLookup, kIndexLookup}, {}},
        {"FailedCreateIsLoggedAndTriedAgain", "ix_GOODS_LIFE_GOODS",
         [](ScriptedExecutor& x) {
             present(x, "N'U')", 1);
             present(x, "sys.indexes", 0);
             x.fail("CREATE INDEX", "Could not allocate space", 2);
         },
         "--+", {kTableLookup, kIndexLookup, kCreate, kTableLookup, kIndexLookup, kCreate, kTableLookup, kIndexLookup, kCreate},
         {err("ExecuteDBIX_GOODS_LIFE_GOODS_1", "Could not allocate space"),
          err("ExecuteDBIX_GOODS_LIFE_GOODS_1", "Could not allocate space")}},
        // A table made in a later cycle (DOC_LINE_SN waits for DEV on a new database).
        {"MissingTableIsWaitedForSilently", "ix_GOODS_LIFE_GOODS",
         [](ScriptedExecutor& x) {
             present(x, "N'U')", 1);
             present(x, "N'U')", 0, 1);
             present(x, "sys.indexes", 0);
         },
         "-+", {kTableLookup, kTableLookup, kIndexLookup, kCreate}, {}},
        {"FailedCatalogLookupIsLogged", "ix_GOODS_LIFE_GOODS",
         [](ScriptedExecutor& x) {
             present(x, "N'U')", 1);
             present(x, "sys.indexes", 0);
             x.fail("sys.indexes", "Permission denied", 1);
         },
         "+", {kTableLookup, kIndexLookup, kCreate}, {err("ExecuteDBIX_GOODS_LIFE_GOODS", "Permission denied")}},
        // The indexes of the embedded database's own statements are not SQL Server's.
        {"EmbeddedOnlyIndexUntouched", "ix_DOC_LINE_NUMBER", [](ScriptedExecutor&) {}, "+", {}, {}},
        {"NameIndexUntouched", "ix_GOODS_NAME", [](ScriptedExecutor&) {}, "+", {}, {}},
    };
}

class IndexGroupCases : public ::testing::TestWithParam<Case> {};

TEST_P(IndexGroupCases, RunAsScheduled) { zldr::test::expectFamilyCase(IndexGroups(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Indexes, IndexGroupCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a real SQLite file

const QStringList kIndexes = {"IX_GOODS_LIFE_GOODS", "IX_DOC_LINE_SN_KEY", "IX_DOC_LINE_SN_GOODS", "IX_DOC_HEADER_STATUS",
                              "IX_BARCODES_BARCODE_NOCASE", "IX_DOC_LINE_NUMBER", "IX_GOODS_SHELF_LIFE_DATE",
                              "IX_GOODS_SHELF_LIFE_OTHER_DATE"};
const QStringList kNameObjects = {"GOODS_NAME_FTS", "GOODS_NAME", "GOODS_NAME_STALE", "TR_GOODS_NAME_i", "TR_GOODS_NAME_u",
                                  "TR_GOODS_NAME_d"};

// Another program's connection: SQLite as it comes, without the server's functions.
class Foreign {
public:
    explicit Foreign(const QString& file) {
        if (sqlite3_open(file.toUtf8().constData(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Foreign() { sqlite3_close(db_); }
    // Empty on success, else SQLite's message.
    std::string exec(const QString& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
        std::string message = rc == SQLITE_OK ? std::string() : (error ? error : "?");
        sqlite3_free(error);
        return message;
    }

private:
    sqlite3* db_ = nullptr;
};

class IndexGroupsOnSqlite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // One cycle of the main schedule by a new process run; its log lines.
    QStringList cycle() {
        QStringList log;
        SchemaWorker worker(std::make_unique<DbStatementExecutor>(info), MainSchedule(),
                            WorkerNotices{[&](const QString& l) { log << l; }, [](const QString&) {}});
        worker.runCycle();
        return log;
    }
    std::vector<std::vector<QVariant>> rows(const QString& sql) { return DbStatementExecutor(info).lookup(sql).rows; }
    qint64 scalar(const QString& sql) {
        const auto r = rows(sql);
        return r.empty() ? -1 : r[0][0].toLongLong();
    }
    bool has(const QString& name) { return scalar("select count(*) from sqlite_master where name = '" + name + "'") == 1; }
    // Goods whose index entry is not the server's upper-cased name, or that are missing from
    // the index, or entries of goods that are gone; none once every change is renewed.
    qint64 wrongEntries() {
        return scalar("select count(*) from (select g.IDN, upper(g.NAME) as N from GOODS g where g.NAME is not null "
                      "except select n.IDN, f.NAME from GOODS_NAME n join GOODS_NAME_FTS f on f.rowid = n.ID) ") +
               scalar("select count(*) from GOODS_NAME n where not exists (select 1 from GOODS g where g.IDN = n.IDN)");
    }
    qint64 pending() { return scalar("select count(*) from GOODS_NAME_STALE"); }

    QTemporaryDir dir;
    QString file = dir.filePath("DB/shop.sqlite");
    db::ConnectionInfo info = zldr::test::sqliteFileInfo(file);
};

// The steps of the schema error lines.
QString steps(const QStringList& log) {
    QStringList errors;
    for (const QString& step : zldr::test::loggedSteps(log))
        if (!step.startsWith("<other:")) errors << step;
    return errors.join(", ");
}

// A database made before the indexes existed gets them in the next process run, and the
// run after that finds them all and logs nothing.
TEST_F(IndexGroupsOnSqlite, DatabaseMadeBeforeTheIndexesGetsThem) {
    cycle();
    cycle();
    {
        Foreign older(file);
        for (const QString& i : kIndexes) ASSERT_EQ(older.exec("DROP INDEX " + i), "") << i.toStdString();
        for (const char* t : kNameIndexTriggers) ASSERT_EQ(older.exec(QStringLiteral("DROP TRIGGER ") + t), "");
        for (const char* t : {kNameIndexTable, kNameIndexKeys, kNameIndexPending})
            ASSERT_EQ(older.exec(QStringLiteral("DROP TABLE ") + t), "");
        ASSERT_EQ(older.exec("INSERT INTO GOODS (IDN, NAME) VALUES ('1', 'Молоко'), ('2', 'кефир')"), "");
    }
    const QStringList log = cycle();
    EXPECT_EQ(steps(log), "") << log.join("\n").toStdString();
    for (const QString& i : kIndexes) EXPECT_TRUE(has(i)) << i.toStdString();
    for (const QString& o : kNameObjects) EXPECT_TRUE(has(o)) << o.toStdString();
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(wrongEntries(), 0);
    EXPECT_EQ(rows("select NAME from GOODS_NAME_FTS order by NAME"),
              (std::vector<std::vector<QVariant>>{{QString("КЕФИР")}, {QString("МОЛОКО")}}));

    QStringList quiet;
    SchemaWorker worker(std::make_unique<zldr::test::RecordingExecutor>(info), MainSchedule(),
                        WorkerNotices{[&](const QString& l) { quiet << l; }, [](const QString&) {}});
    worker.runCycle();
    EXPECT_EQ(quiet, QStringList({"BEGIN_Test_Connect", "YES", "END_Test_Connect"}));
    QStringList changes;
    for (const QString& sql : static_cast<zldr::test::RecordingExecutor&>(worker.executor()).executed)
        if (!sql.startsWith("select", Qt::CaseInsensitive)) changes << sql;
    EXPECT_TRUE(changes.isEmpty()) << changes.join("\n").toStdString();
}

// Other programs write GOODS with SQLite's own functions: every way of writing succeeds,
// leaves the goods it touched pending, and the next cycle renews them with the server's
// upper(), Cyrillic and full case mapping included.
TEST_F(IndexGroupsOnSqlite, WritesOfOtherProgramsAreRenewedByTheWorker) {
    cycle();
    {
        Foreign other(file);
        ASSERT_EQ(other.exec("INSERT INTO GOODS (IDN, NAME) VALUES ('1', 'Молоко'), ('2', 'Straße'), ('3', 'сыр'), "
                             "('4', NULL), ('5', 'хлеб')"),
                  "");
    }
    cycle();
    ASSERT_EQ(pending(), 0);
    ASSERT_EQ(wrongEntries(), 0);
    const struct {
        const char* what;
        const char* sql;
    } writes[] = {
        {"insert", "INSERT INTO GOODS (IDN, NAME) VALUES ('6', 'мᲂлоко')"},
        {"update of the name", "UPDATE GOODS SET NAME = 'Сыр твёрдый' WHERE IDN = '3'"},
        {"update of the key", "UPDATE GOODS SET IDN = '7' WHERE IDN = '5'"},
        {"update of another column", "UPDATE GOODS SET PRICE = 2 WHERE IDN = '1'"},
        {"delete", "DELETE FROM GOODS WHERE IDN = '2'"},
        {"replace", "INSERT OR REPLACE INTO GOODS (IDN, NAME) VALUES ('1', 'Молоко топлёное')"},
        // The goods are pending already: a conflict clause of the writing statement would
        // override one inside the trigger.
        {"abort on a pending key", "INSERT OR ABORT INTO GOODS (IDN, NAME) VALUES ('8', 'a'); "
                                   "UPDATE OR FAIL GOODS SET NAME = 'ǆem' WHERE IDN = '8'"},
        {"null name", "UPDATE GOODS SET NAME = NULL WHERE IDN = '6'; UPDATE GOODS SET NAME = 'Мёд' WHERE IDN = '4'"},
    };
    {
        Foreign other(file);
        for (const auto& w : writes) EXPECT_EQ(other.exec(w.sql), "") << w.what;
    }
    EXPECT_EQ(rows("select IDN from GOODS_NAME_STALE order by IDN"),
              (std::vector<std::vector<QVariant>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}}));
    EXPECT_GT(wrongEntries(), 0);
    const QStringList log = cycle();
    EXPECT_EQ(steps(log), "") << log.join("\n").toStdString();
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(wrongEntries(), 0);
    EXPECT_EQ(scalar("select count(*) from GOODS_NAME_FTS where NAME in ('МОЛОКО ТОПЛЁНОЕ', 'ǄEM', 'МЁД')"), 3);
}

// GOODS made anew by another program loses the triggers: the next cycle puts them back and
// takes every goods item as pending.
TEST_F(IndexGroupsOnSqlite, GoodsMadeAnewGetsItsTriggersBack) {
    cycle();
    const QString create = rows("select sql from sqlite_master where name = 'GOODS'").at(0).at(0).toString();
    {
        Foreign other(file);
        ASSERT_EQ(other.exec("PRAGMA foreign_keys = OFF; DROP TABLE GOODS"), "");
        ASSERT_EQ(other.exec(create), "");
        ASSERT_EQ(other.exec("INSERT INTO GOODS (IDN, NAME) VALUES ('9', 'Творог')"), "");
    }
    for (const char* t : kNameIndexTriggers) EXPECT_FALSE(has(t));
    cycle();
    for (const char* t : kNameIndexTriggers) EXPECT_TRUE(has(t));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(wrongEntries(), 0);
}

// More pending goods than one batch holds are renewed in one cycle, a batch per transaction.
TEST_F(IndexGroupsOnSqlite, ManyPendingGoodsAreRenewedBatchByBatch) {
    cycle();
    {
        Foreign other(file);
        ASSERT_EQ(other.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                            "INSERT INTO GOODS (IDN, NAME) SELECT 'G' || i, 'Товар ' || i FROM n")
                                 .arg(2 * kNameIndexBatch + 17)),
                  "");
    }
    EXPECT_EQ(pending(), 2 * kNameIndexBatch + 17);
    cycle();
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(wrongEntries(), 0);
    EXPECT_EQ(scalar("select count(*) from GOODS_NAME_FTS"), 2 * kNameIndexBatch + 17);
}

}  // namespace
