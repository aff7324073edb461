/*
 * Runs the SQL fragments built by dialect for SQLite inside complete statements on a temporary
 * database file, and compares the SQL Server ones as plain text without a connection. The fixture
 * opens the file and puts in one doc row, and the two tests built on it rely on that row's key and
 * date.
 */
#include "db/dialect.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace zldr::db;

namespace {

// The embedded forms run on a real database file; the SQL Server forms are checked
// with the statements that use them.
class DialectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ConnectionInfo info;
        info.sqliteFile = dir_.filePath(QStringLiteral("d.sqlite"));
        conn_ = std::make_unique<Connection>(info);
        conn_->open();
        Statement s(*conn_);
        s.setText(QStringLiteral("CREATE TABLE doc (IDN INTEGER PRIMARY KEY AUTOINCREMENT, TYPE TEXT, DATE DATETIME);"
                                 "INSERT INTO doc (TYPE, DATE) VALUES ('A', '2024-03-05 07:08:09');"));
        s.execute();
    }

    QTemporaryDir dir_;
    // Declared after dir_ so that it is destroyed first: the file is closed before its folder is
    // removed.
    std::unique_ptr<Connection> conn_;
};

TEST_F(DialectTest, EmbeddedFormsRun) {
    const Engine e = Engine::Sqlite;
    Statement s(*conn_);
    const QString concat = dialect::concat(e, {QStringLiteral("TYPE"), QStringLiteral("'-'"), QStringLiteral("?")});
    // The "?" passed to concat stays a parameter of the finished statement, so 'A', '-' and the
    // bound "x" give "A-x".
    s.setText(QStringLiteral("SELECT %1%2 AS k, %3 AS key, %4 AS now FROM doc ORDER BY IDN%5")
                  .arg(dialect::top(e, 1), concat, dialect::dateKeyText(e, QStringLiteral("DATE")), dialect::now(e),
                       dialect::limit(e, 1)));
    s.addText(QStringLiteral("x"));
    s.openBuffered();
    EXPECT_EQ(s.recordCount(), 1);
    EXPECT_EQ(s.field(QStringLiteral("k")).asText(), QStringLiteral("A-x"));
    EXPECT_EQ(s.field(QStringLiteral("key")).asText(), QStringLiteral("05.03.2024 07:08:09"));
    EXPECT_TRUE(s.field(QStringLiteral("now")).asDateTime().isValid());
}

TEST_F(DialectTest, IdentityOfTheInsertInTheSameBatch) {
    Statement s(*conn_);
    // The fixture's row took IDN 1, so this insert gets 2. open() is used because the batch ends
    // in a query whose row is read.
    s.setText(QStringLiteral("INSERT INTO doc (TYPE, DATE) VALUES (?, %1);\n").arg(dialect::now(Engine::Sqlite)) +
              dialect::selectLastIdentity(Engine::Sqlite));
    s.addText(QStringLiteral("B"));
    s.open();
    EXPECT_EQ(s.field(QStringLiteral("IDN")).asInt(), 2);
}

TEST(DialectText, SqlServerForms) {
    const Engine e = Engine::Mssql;
    EXPECT_EQ(dialect::concat(e, {QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a + b"));
    EXPECT_EQ(dialect::dateKeyText(e, QStringLiteral("h.DATE")),
              QStringLiteral("CONVERT(varchar(10), h.DATE, 104) + ' ' + CONVERT(varchar(8), h.DATE, 8)"));
    // The trailing space lets the first column follow directly.
    EXPECT_EQ(dialect::top(e, 1) + dialect::limit(e, 1), QStringLiteral("TOP (1) "));
}

}  // namespace
