// The database check through ODBC, exercised with Debian's SQLite ODBC driver on the demo
// shop: the check asks the driver which server answers, speaks SQLite to it, compiles the
// commands' queries and changes alike through the driver, and leaves the SQL Server
// checks as not tried. Also how a report reads and which exit status it gives.

#include "app/check_database.h"
#include "app/demo_data.h"

#include "support/files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <clocale>

using namespace zldr;
using Verdict = CheckRow::Verdict;

namespace {

// Gives the first row with exactly this item name, or null when there is none, so a test asserts
// on the pointer before reading it. The pointer leads into r.rows and is good only while the
// report lives and its rows stay unchanged.
const CheckRow* FindRow(const CheckReport& r, const QString& item) {
    for (const CheckRow& row : r.rows)
        if (row.item == item) return &row;
    return nullptr;
}

// Lists the failed rows as "item: detail", one to a line, for the message of a failed expectation;
// empty when no row failed.
QString Failures(const CheckReport& r) {
    QStringList lines;
    for (const CheckRow& row : r.rows)
        if (row.verdict == Verdict::Failed) lines << row.item + QStringLiteral(": ") + row.detail;
    return lines.join(u'\n');
}

// Each test gets its own folder with a freshly filled SQLite file. The file is filled and altered
// directly, but the check under test reaches it only through odbc_, so whatever exec() changes is
// what the driver then finds.
class CheckThroughOdbc : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver has no wide calls: the driver manager converts by the locale.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        // Without a folder the path below would mean nothing, so the set-up stops here.
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("shop.sqlite"));
        db::ConnectionInfo embedded;
        embedded.sqliteFile = file_;
        const Result<QString> filled = FillDemoData(embedded);
        ASSERT_TRUE(filled.isOk()) << filled.message().toStdString();
        db::CloseIdleSessions(file_);
        odbc_.engine = db::Engine::Mssql;  // the ODBC path, whatever answers behind it
        // NoCreat=1 keeps the driver from making a new empty database when the file is missing: a
        // wrong path then shows as a failed connection and not as a shop without tables.
        odbc_.odbcString = QStringLiteral("DRIVER={SQLite3};Database=%1;NoCreat=1").arg(file_);
    }

    // Changes the file through SQLite's own C interface, past the program and the driver. It
    // returns void because the ASSERT macros need that.
    void exec(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    QTemporaryDir dir_;
    QString file_;
    db::ConnectionInfo odbc_;
};

}  // namespace

TEST_F(CheckThroughOdbc, TheDemoShopPassesWithTheServerChecksNotTried) {
    // Kept for the comparison at the end: the check compiles inserts and updates as well as
    // queries, and none of them may change a byte of the file.
    const QByteArray before = test::FileBytes(file_);
    const CheckReport r = CheckDatabase(odbc_);
    ASSERT_TRUE(r.connected) << r.connectFailure.toStdString();
    // Status 0 although some rows below are NotTried: such a row does not count as a failure.
    EXPECT_EQ(CheckExitStatus(r), 0) << Failures(r).toStdString();

    const CheckRow* engine = FindRow(r, QStringLiteral("engine"));
    ASSERT_NE(engine, nullptr);
    // Only the start is compared, since the rest of the version depends on the SQLite library the
    // driver uses.
    EXPECT_TRUE(engine->detail.startsWith(QStringLiteral("SQLite 3."))) << engine->detail.toStdString();
    EXPECT_TRUE(engine->detail.contains(QStringLiteral("through ODBC"))) << engine->detail.toStdString();
    const CheckRow* rights = FindRow(r, QStringLiteral("rights"));
    // The row must be in the report even though nothing was tried: a skipped check is shown, not
    // left out.
    ASSERT_NE(rights, nullptr);
    EXPECT_EQ(rights->verdict, Verdict::NotTried);
    // The SQLite texts went through the driver, a query and a change alike.
    for (const char* item : {"document poll / waiting documents", "document status / insert header", "packs / keep id used"}) {
        const CheckRow* row = FindRow(r, QString::fromUtf8(item));
        ASSERT_NE(row, nullptr) << item;
        EXPECT_EQ(row->verdict, Verdict::Ok) << item << ": " << row->detail.toStdString();
    }
    // The accounting functions are the program's own on SQLite: behind the driver they
    // are not there, and such a statement is not tried rather than failed.
    const CheckRow* canReturn = FindRow(r, QStringLiteral("stock / can return"));
    ASSERT_NE(canReturn, nullptr);
    EXPECT_EQ(canReturn->verdict, Verdict::NotTried);
    EXPECT_TRUE(canReturn->detail.startsWith(QStringLiteral("calls get_can_return"))) << canReturn->detail.toStdString();
    const CheckRow* units = FindRow(r, QStringLiteral("18 Table UNITS"));
    ASSERT_NE(units, nullptr);
    // The detail for a table that is already there. When it is missing, the same item can be
    // pending, as in the report text test below.
    EXPECT_EQ(units->detail, QStringLiteral("present"));
    EXPECT_EQ(test::FileBytes(file_), before);
}

TEST_F(CheckThroughOdbc, AMissingColumnFailsInQueriesAndChanges) {
    // The column goes after the demo data is in, so the connection and the other tables still work
    // and only statements that name CAR_NUM are affected.
    exec("ALTER TABLE DOC_HEADER DROP COLUMN CAR_NUM");
    const CheckReport r = CheckDatabase(odbc_);
    EXPECT_EQ(CheckExitStatus(r), 1);
    // One lost column gives three wordings, because SQLite words the error by the kind of
    // statement: the query names it with its alias h, the insert names the table, and the update
    // gives the bare column.
    const struct {
        const char* item;
        const char* message;
    } failures[] = {
        {"catalogue download / NEW_DOC_HEADER_IN headers", "no such column: h.CAR_NUM"},
        {"document status / insert header", "table DOC_HEADER has no column named CAR_NUM"},
        {"document status / update: complete new document", "no such column: CAR_NUM"},
    };
    for (const auto& f : failures) {
        const CheckRow* row = FindRow(r, QString::fromUtf8(f.item));
        ASSERT_NE(row, nullptr) << f.item;
        EXPECT_EQ(row->verdict, Verdict::Failed) << f.item;
        // Looks for SQLite's message inside the detail, so text put around it on the way does not
        // matter.
        EXPECT_TRUE(row->detail.contains(QString::fromUtf8(f.message))) << f.item << ": " << row->detail.toStdString();
    }
}

// What the time budget does not reach has not passed.
TEST_F(CheckThroughOdbc, WhatTheTimeDoesNotReachFails) {
    CheckLimits none;
    // The time is spent before any statement can be compiled, yet the connection is still made:
    // the test expects connected to be true and the status to be 1, not the 2 of a failed
    // connection.
    none.budget = std::chrono::milliseconds(0);
    const CheckReport r = CheckDatabase(odbc_, none);
    ASSERT_TRUE(r.connected);
    EXPECT_EQ(CheckExitStatus(r), 1);
    const CheckRow* row = FindRow(r, QStringLiteral("document status / insert header"));
    ASSERT_NE(row, nullptr);
    // Failed and not NotTried, because NotTried rows leave the exit status at 0 and a check cut
    // short would then look like a pass.
    EXPECT_EQ(row->verdict, Verdict::Failed);
    EXPECT_EQ(row->detail, QStringLiteral("not tried: the check's time was spent"));
}

// Builds a report by hand, without a database, and then changes it step by step to go through the
// exit statuses 0, 1 and 2.
TEST(CheckReportText, TableSummaryAndExitStatus) {
    CheckReport r;
    r.title = QStringLiteral("a database");
    r.connected = true;
    r.elapsedMs = 1234;
    // One row for each verdict but Failed. The last member holds extra lines, printed indented
    // under their row. Rows of one section stand together, and its heading is printed once.
    r.rows = {{QStringLiteral("Server"), QStringLiteral("engine"), Verdict::Ok, QStringLiteral("SQLite 3.40.1"), {}},
              {QStringLiteral("Schema: the next cycle"), QStringLiteral("18 Table UNITS"), Verdict::Pending,
               QStringLiteral("would run 1 step(s): no such table: UNITS"), {QStringLiteral("0140  CREATE TABLE UNITS (...")}},
              {QStringLiteral("Statements"), QStringLiteral("units / all"), Verdict::Warning, QStringLiteral("slow"), {}},
              {QStringLiteral("Statements"), QStringLiteral("units / one"), Verdict::NotTried, QStringLiteral("later"), {}}};
    // The columns line up on the longest entries: "18 Table UNITS" has 14 characters, so "engine"
    // is followed by 10 spaces, and "not tried" has 9, so "ok" is followed by 9. The 1234 ms are
    // shown as 1.2 s.
    EXPECT_EQ(RenderCheckReport(r),
              QStringLiteral("Database check: a database\n"
                             "\n"
                             "Server\n"
                             "  engine          ok         SQLite 3.40.1\n"
                             "\n"
                             "Schema: the next cycle\n"
                             "  18 Table UNITS  pending    would run 1 step(s): no such table: UNITS\n"
                             "      0140  CREATE TABLE UNITS (...\n"
                             "\n"
                             "Statements\n"
                             "  units / all     warning    slow\n"
                             "  units / one     not tried  later\n"
                             "\n"
                             "Summary: 1 ok, 0 failed, 1 warning(s), 1 pending, 1 not tried, in 1.2 s; exit status 0\n"));
    // Warning, pending and not tried rows together still give 0.
    EXPECT_EQ(CheckExitStatus(r), 0);
    r.rows.push_back({QStringLiteral("Statements"), QStringLiteral("units / two"), Verdict::Failed, QStringLiteral("no such table"), {}});
    EXPECT_EQ(CheckExitStatus(r), 1);
    // The failed row is still there, but a missing connection outranks it: 2, not 1.
    r.connected = false;
    r.connectFailure = QStringLiteral("refused");
    EXPECT_EQ(CheckExitStatus(r), 2);
    EXPECT_TRUE(RenderCheckReport(r).contains(QStringLiteral("\nCould not connect: refused\n")));
}
