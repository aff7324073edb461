// The ODBC engine exercised for real through Debian's SQLite ODBC driver (libsqliteodbc):
// the same calls, bindings and conversions that serve SQL Server, against a database
// file the test makes. What SQL Server does differently is named where it matters; the
// driver runs one statement per call, so batches are left to the SQLite engine's tests.

#include "db/database.h"
#include "support/db_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <clocale>
#include <functional>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace zldr::db;
using dbtest::exec;
using dbtest::scalar;

namespace {

class OdbcSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver has no wide calls: the driver manager converts statement texts and
        // names by the locale, which the server takes from its environment. SQL Server's
        // driver takes the wide texts as they are.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("odbc.sqlite"));
        info_.engine = Engine::Mssql;
        info_.odbcString = QStringLiteral("DRIVER={SQLite3};Database=%1").arg(file_);
        info_.databaseName = QString();  // no "USE [db]": only SQL Server knows it
    }

    std::unique_ptr<Connection> connect() { return dbtest::connect(info_); }

    // The same file through the embedded engine: what the driver really stored.
    std::unique_ptr<Connection> connectNatively() {
        ConnectionInfo native;
        native.engine = Engine::Sqlite;
        native.sqliteFile = file_;
        return dbtest::connect(native);
    }

    QTemporaryDir dir_;
    QString file_;
    ConnectionInfo info_;
};

TEST_F(OdbcSqlite, TypedParametersRoundTrip) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE p (t TEXT, i INTEGER, d DOUBLE, dt DATETIME, z TEXT)"));
    const QString text = QStringLiteral("Молоко «Весёлый» ЁЖ 'quoted'");
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 5, 9, 450));
    const QDateTime stored(QDate(2024, 2, 29), QTime(23, 5, 9));  // whole seconds
    {
        Statement ins(*c);
        ins.setText(QStringLiteral("INSERT INTO p VALUES (?, ?, ?, ?, ?)"));
        ins.addText(text);
        ins.addInt(-9007199254740993LL);
        ins.addDecimal(0.1);
        ins.addDateTime(when);
        ins.addNull();
        EXPECT_EQ(ins.execute(), 1);
    }

    Statement s(*c);
    s.setText(QStringLiteral("SELECT t, i, d, dt, z FROM p"));
    s.open();
    ASSERT_FALSE(s.atEnd());
    EXPECT_EQ(s.field(QStringLiteral("t")).type(), ValueType::Text);
    EXPECT_EQ(s.field(QStringLiteral("t")).asText(), text);
    EXPECT_EQ(s.field(QStringLiteral("i")).type(), ValueType::Integer);
    EXPECT_EQ(s.field(QStringLiteral("i")).asInt(), -9007199254740993LL);
    EXPECT_EQ(s.field(QStringLiteral("d")).type(), ValueType::Float);
    EXPECT_EQ(s.field(QStringLiteral("d")).asText(), QStringLiteral("0.1"));
    EXPECT_EQ(s.field(QStringLiteral("dt")).type(), ValueType::DateTime);
    EXPECT_EQ(s.field(QStringLiteral("dt")).asDateTime(), stored);
    EXPECT_TRUE(s.field(QStringLiteral("z")).isNull());
    s.next();
    EXPECT_TRUE(s.atEnd());
    s.close();

    // Each bound value finds its row again.
    const struct {
        const char* column;
        std::function<void(Statement&)> bind;
    } lookups[] = {
        {"t", [&](Statement& q) { q.addText(text); }},
        {"i", [](Statement& q) { q.addInt(-9007199254740993LL); }},
        {"d", [](Statement& q) { q.addDecimal(0.1); }},
        {"dt", [&](Statement& q) { q.addDateTime(when); }},
    };
    for (const auto& k : lookups)
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM p WHERE %1 = ?").arg(QLatin1String(k.column)), k.bind),
                  QStringLiteral("1"))
            << k.column;
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM p WHERE z IS NULL")), QStringLiteral("1"));

    // Stored as the embedded engine reads it: UTF-8 text, a 64-bit integer, a date-time.
    c->close();
    auto native = connectNatively();
    EXPECT_EQ(scalar(*native, QStringLiteral("SELECT t FROM p")), text);
    EXPECT_EQ(scalar(*native, QStringLiteral("SELECT length(t) FROM p")).toInt(), text.size());
    EXPECT_EQ(scalar(*native, QStringLiteral("SELECT typeof(i) || ' ' || i FROM p")),
              QStringLiteral("integer -9007199254740993"));
    Statement n(*native);
    n.setText(QStringLiteral("SELECT dt FROM p"));
    n.open();
    EXPECT_EQ(n.field(0).asDateTime(), stored);
}

// Text parameters go as wide varchar of their own length (long ones as the long type):
// every length must arrive whole and compare with '=' against the stored value.
TEST_F(OdbcSqlite, LongTextParametersArriveWholeAndCompareWithEquals) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE codes (k INTEGER PRIMARY KEY, code TEXT)"));
    const QString pattern = QStringLiteral("Код-Ab7ЁЖ ");
    const auto make = [&](int length) {
        QString s;
        while (s.size() < length) s += pattern;
        s.truncate(length);
        return s;
    };
    const int lengths[] = {1, 127, 128, 200, 2047, 2048, 2049, 4000, 4001, 5000};
    for (const int length : lengths) {
        SCOPED_TRACE(length);
        const QString value = make(length);
        Statement ins(*c);
        ins.setText(QStringLiteral("INSERT INTO codes VALUES (?, ?)"));
        ins.addInt(length);
        ins.addText(value);
        ASSERT_EQ(ins.execute(), 1);

        Statement q(*c);
        q.setText(QStringLiteral("SELECT k, length(code) AS n FROM codes WHERE code = ?"));
        q.addText(value);
        q.open();
        ASSERT_FALSE(q.atEnd()) << "no row matched the bound text";
        EXPECT_EQ(q.field(QStringLiteral("k")).asInt(), length);
        EXPECT_EQ(q.field(QStringLiteral("n")).asInt(), length);
        q.next();
        EXPECT_TRUE(q.atEnd());
        q.close();

        // One character different at the very end: no match.
        QString other = value;
        other[other.size() - 1] = QChar(u'Я');
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM codes WHERE code = ?"),
                         [&](Statement& s) { s.addText(other); }),
                  QStringLiteral("0"));

        // Read back whole, across the chunks of the row reader.
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT code FROM codes WHERE k = ?"),
                         [&](Statement& s) { s.addInt(length); }),
                  value);
    }
    // Characters outside the basic plane take two UTF-16 units each.
    const QString wide = QStringLiteral("box 📦 and 🚚 ") + make(300);
    Statement ins(*c);
    ins.setText(QStringLiteral("INSERT INTO codes VALUES (0, ?)"));
    ins.addText(wide);
    ins.execute();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT code FROM codes WHERE code = ?"), [&](Statement& s) { s.addText(wide); }),
              wide);
}

TEST_F(OdbcSqlite, ResultValuesAndColumnNames) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE v (i INTEGER, r REAL, t VARCHAR(20), n INTEGER, Mixed_Case TEXT)"));
    exec(*c, QStringLiteral("INSERT INTO v VALUES (9007199254740993, 2.5, 'abc', NULL, 'Щука')"));
    Statement s(*c);
    s.setText(QStringLiteral("SELECT i, r, t, n, Mixed_Case, t AS \"Количество\" FROM v"));
    s.open();
    EXPECT_EQ(s.columnNames(), (QStringList{QStringLiteral("i"), QStringLiteral("r"), QStringLiteral("t"),
                                            QStringLiteral("n"), QStringLiteral("Mixed_Case"),
                                            QStringLiteral("Количество")}));
    const struct {
        const char* column;
        ValueType type;
        QString text;
        bool numeric;
    } cases[] = {
        {"i", ValueType::Integer, QStringLiteral("9007199254740993"), true},
        {"r", ValueType::Float, QStringLiteral("2.5"), true},
        {"t", ValueType::Text, QStringLiteral("abc"), false},
        {"n", ValueType::Null, QString(), true},  // a null of a numeric column
        {"mixed_case", ValueType::Text, QStringLiteral("Щука"), false},
    };
    for (const auto& k : cases) {
        const Field f = s.field(QString::fromLatin1(k.column));
        EXPECT_EQ(f.type(), k.type) << k.column;
        EXPECT_EQ(f.asText(), k.text) << k.column;
        EXPECT_EQ(f.isNumeric(), k.numeric) << k.column;
    }
    EXPECT_EQ(s.field(QStringLiteral("Количество")).asText(), QStringLiteral("abc"));
    EXPECT_EQ(s.field(QStringLiteral("i")).asInt(), 9007199254740993LL);
}

TEST_F(OdbcSqlite, ErrorsCarryTheDriverMessageWithoutPrefixes) {
    auto c = connect();
    const QString text = QStringLiteral("SELECT * FROM no_such_table");
    Statement s(*c);
    s.setText(text);
    try {
        s.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no such table: no_such_table"))) << e.what();
        EXPECT_FALSE(e.message().startsWith(u'[')) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("[SQLite]"))) << e.what();
        EXPECT_EQ(e.sql(), text);
        EXPECT_FALSE(e.connectionFailure());
    }
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT 1")), QStringLiteral("1"));  // still usable

    const struct {
        const char* name;
        QString odbc;
    } unreachable[] = {
        {"unknown driver", QStringLiteral("DRIVER={No Such Driver};Database=%1").arg(file_)},
        {"file in a missing folder", QStringLiteral("DRIVER={SQLite3};Database=%1/missing/x.sqlite").arg(dir_.path())},
    };
    for (const auto& k : unreachable) {
        SCOPED_TRACE(k.name);
        ConnectionInfo info = info_;
        info.odbcString = k.odbc;
        Connection bad(info);
        try {
            bad.open();
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.connectionFailure());
            EXPECT_TRUE(e.sql().isEmpty());
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_FALSE(e.message().startsWith(u'[')) << e.what();
        }
        EXPECT_FALSE(bad.isOpen());
    }
}

TEST_F(OdbcSqlite, ExecuteYieldsRowsAffected) {
    auto c = connect();
    EXPECT_EQ(exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")), 0);
    EXPECT_EQ(exec(*c, QStringLiteral("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')")), 3);
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'x' WHERE id <= 2")), 2);
    EXPECT_EQ(exec(*c, QStringLiteral("DELETE FROM t WHERE id = 99")), 0);
    Statement s(*c);
    s.setText(QStringLiteral("DELETE FROM t WHERE v = ?"));
    s.addText(QStringLiteral("x"));
    EXPECT_EQ(s.execute(), 2);
}

// SQL Server over FreeTDS reads one result at a time per connection; the engine says so
// clearly instead of letting the driver fail obscurely. A result read whole is done with
// the connection at once.
TEST_F(OdbcSqlite, OneResultAtATimePerConnection) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
    Statement main(*c);
    main.setText(QStringLiteral("SELECT id FROM t ORDER BY id"));
    main.open();
    Statement dependent(*c);
    const QString text = QStringLiteral("SELECT v FROM t WHERE id = 2");
    dependent.setText(text);
    const auto expectRefused = [&](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "a second result was opened";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Another result is still being read on this connection"));
            EXPECT_EQ(e.sql(), text);
            EXPECT_FALSE(e.connectionFailure());
        }
    };
    expectRefused([&] { dependent.open(); });
    expectRefused([&] { dependent.execute(); });
    main.next();
    main.next();
    EXPECT_TRUE(main.atEnd());
    expectRefused([&] { dependent.open(); });  // read to its end is not closed
    main.close();
    dependent.open();
    EXPECT_EQ(dependent.field(0).asText(), QStringLiteral("b"));
    dependent.close();

    main.openBuffered();
    dependent.open();
    EXPECT_EQ(dependent.field(0).asText(), QStringLiteral("b"));
    dependent.close();
    EXPECT_EQ(main.recordCount(), 2);
    EXPECT_TRUE(main.locate(QStringLiteral("id"), QStringLiteral("2")));
    EXPECT_EQ(main.field(0).asInt(), 2);
}

TEST_F(OdbcSqlite, TransactionsCommitAndRollBack) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE x (a INTEGER)"));
    auto other = connect();
    const auto count = [&] { return scalar(*other, QStringLiteral("SELECT count(*) FROM x")).toInt(); };

    c->begin();
    EXPECT_TRUE(c->inTransaction());
    EXPECT_THROW(c->begin(), DbError);
    exec(*c, QStringLiteral("INSERT INTO x VALUES (1)"));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM x")), QStringLiteral("1"));
    c->rollback();
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(count(), 0);

    c->begin();
    exec(*c, QStringLiteral("INSERT INTO x VALUES (2)"));
    c->commit();
    EXPECT_EQ(count(), 1);

    try {
        Transaction t(*c);
        exec(*c, QStringLiteral("INSERT INTO x VALUES (3)"));
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(count(), 1);

    // Back in auto-commit: a plain statement is kept at once.
    exec(*c, QStringLiteral("INSERT INTO x VALUES (4)"));
    EXPECT_EQ(count(), 2);

    // Closed with a transaction open: rolled back, not committed.
    c->begin();
    exec(*c, QStringLiteral("INSERT INTO x VALUES (5)"));
    c->close();
    EXPECT_EQ(count(), 2);
}

}  // namespace
