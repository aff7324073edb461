// Compiling a statement without running it, what the server says it is, and a connection
// that only reads the embedded database file: on the embedded engine and through the
// SQLite ODBC driver.

#include "db/database.h"
#include "support/db_support.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <clocale>

using namespace zldr::db;
using dbtest::exec;
using dbtest::scalar;

namespace {

class PrepareAndReadOnly : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("p.sqlite"));
        native_.sqliteFile = file_;
        odbc_.engine = Engine::Mssql;
        odbc_.odbcString = QStringLiteral("DRIVER={SQLite3};Database=%1;NoCreat=1").arg(file_);
        auto c = dbtest::connect(native_);
        exec(*c, QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT)"));
        exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'x')"));
    }

    QTemporaryDir dir_;
    QString file_;
    ConnectionInfo native_;
    ConnectionInfo odbc_;
};

}  // namespace

TEST_F(PrepareAndReadOnly, PrepareReportsWhatDoesNotCompileAndRunsNothing) {
    for (const ConnectionInfo* info : {&native_, &odbc_}) {
        SCOPED_TRACE(info == &native_ ? "embedded" : "ODBC");
        auto c = dbtest::connect(*info);
        EXPECT_EQ(c->product().name, QStringLiteral("SQLite"));
        EXPECT_TRUE(c->product().version.startsWith(QStringLiteral("3."))) << c->product().version.toStdString();
        const struct {
            const char* sql;
            const char* fault;  // nullptr: compiles
        } cases[] = {
            {"select a, b from t where a = ?", nullptr},
            {"select c from t", "no such column: c"},
            {"select a from u", "no such table: u"},
            // The ODBC driver compiles a change only when it runs: as an EXPLAIN it is
            // compiled at once, and an EXPLAIN never runs what it explains.
            {"EXPLAIN insert into t (a, b) values (?, ?)", nullptr},
            {"EXPLAIN insert into t (c) values (?)", "table t has no column named c"},
            {"EXPLAIN delete from t", nullptr},
        };
        for (const auto& k : cases) {
            Statement s(*c);
            s.setText(QString::fromUtf8(k.sql));
            if (!k.fault) {
                EXPECT_NO_THROW(s.prepare()) << k.sql;
                continue;
            }
            try {
                s.prepare();
                ADD_FAILURE() << k.sql << " compiled";
            } catch (const DbError& e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(k.fault))) << k.sql << ": " << e.message().toStdString();
            }
        }
        // Every piece of a batch is compiled on the embedded engine.
        if (info == &native_) {
            Statement s(*c);
            s.setText(QStringLiteral("delete from t; insert into t (c) values (1)"));
            EXPECT_THROW(s.prepare(), DbError);
        }
        EXPECT_EQ(scalar(*c, QStringLiteral("select count(*) from t")), QStringLiteral("1"));
    }
}

TEST_F(PrepareAndReadOnly, AReadOnlyConnectionNeitherCreatesNorWritesNorStaysInThePool) {
    ConnectionOptions readOnly;
    readOnly.readOnly = true;
    // Folded into the file by the last session's close, so its bytes are the whole database.
    CloseIdleSessions(file_);
    ASSERT_FALSE(QFileInfo::exists(file_ + QStringLiteral("-wal")));
    const QByteArray before = zldr::test::FileBytes(file_);

    Connection c(native_, readOnly);
    c.open();
    EXPECT_EQ(scalar(c, QStringLiteral("select b from t")), QStringLiteral("x"));
    EXPECT_THROW(exec(c, QStringLiteral("insert into t values (2, 'y')")), DbError);
    c.close();
    SessionPool pool;
    ScopedSessionPool installed(pool);
    {
        Connection again(native_, readOnly);
        again.open();
        again.close();
    }
    EXPECT_EQ(pool.idleCount(file_), 0u);
    EXPECT_EQ(zldr::test::FileBytes(file_), before);

    ConnectionInfo missing = native_;
    missing.sqliteFile = dir_.filePath(QStringLiteral("none/missing.sqlite"));
    Connection none(missing, readOnly);
    EXPECT_THROW(none.open(), DbError);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("none"))));
}
