#include "db/database.h"
#include "db/sqlite_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace zldr::db;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        info_.engine = Engine::Sqlite;
        // A folder that does not exist yet: open() creates it.
        info_.sqliteFile = dir_.filePath(QStringLiteral("DB/sub/test.sqlite"));
        info_.databaseName = QStringLiteral("test");
    }

    std::unique_ptr<Connection> connect() {
        auto c = std::make_unique<Connection>(info_);
        c->open();
        return c;
    }

    static int exec(Connection& c, const QString& sql) {
        Statement s(c);
        s.setText(sql);
        return s.execute();
    }

    static QString scalar(Connection& c, const QString& sql) {
        Statement s(c);
        s.setText(sql);
        s.open();
        return s.field(0).asText();
    }

    QTemporaryDir dir_;
    ConnectionInfo info_;
};

TEST_F(SqliteTest, OpenCloseAndReopen) {
    Connection c(info_);
    EXPECT_FALSE(c.isOpen());
    c.open();
    EXPECT_TRUE(c.isOpen());
    EXPECT_TRUE(QFileInfo::exists(info_.sqliteFile));
    c.close();
    EXPECT_FALSE(c.isOpen());
    EXPECT_THROW(exec(c, QStringLiteral("SELECT 1")), DbError);
    c.open();
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(SqliteTest, SessionConventions) {
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA busy_timeout")).toInt(), sqlite::kBusyTimeoutMs);
}

TEST_F(SqliteTest, UnicodeUpperAndLower) {
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT upper('ёлка')")), QStringLiteral("ЁЛКА"));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT upper('straße')")), QStringLiteral("STRASSE"));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT lower('ПРИВЕТ World')")), QStringLiteral("привет world"));
    Statement s(*c);
    s.setText(QStringLiteral("SELECT upper(NULL) AS u, upper(12) AS n"));
    s.open();
    EXPECT_TRUE(s.field(QStringLiteral("u")).isNull());
    EXPECT_EQ(s.field(QStringLiteral("n")).asText(), QStringLiteral("12"));
}

TEST_F(SqliteTest, ExecuteYieldsRowsAffectedOfLastStatement) {
    auto c = connect();
    EXPECT_EQ(exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")), 0);
    EXPECT_EQ(exec(*c, QStringLiteral("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')")), 3);
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'x' WHERE id <= 2")), 2);
    EXPECT_EQ(exec(*c, QStringLiteral("DELETE FROM t WHERE id = 99")), 0);
    // A statement that changes nothing must not report the previous statement's count.
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'y' WHERE id = 1;\nCREATE TABLE u (a)")), 0);
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'y';\nDELETE FROM t WHERE id = 3")), 1);
}

TEST_F(SqliteTest, MultiStatementTextWithTriggerLiteralsAndParameters) {
    auto c = connect();
    exec(*c, QStringLiteral(
                 "CREATE TABLE doc (id INTEGER PRIMARY KEY, note TEXT, n INTEGER);\n"
                 "CREATE TABLE journal (msg TEXT);\n"
                 "-- every insert is journalled; the body holds its own semicolons\n"
                 "CREATE TRIGGER doc_ins AFTER INSERT ON doc BEGIN\n"
                 "  INSERT INTO journal (msg) VALUES ('ins;' || NEW.note);\n"
                 "  UPDATE doc SET n = n + 1 WHERE id = NEW.id;\n"
                 "END;\n"
                 "  \n"));
    Statement s(*c);
    s.setText(QStringLiteral(
        "INSERT INTO doc (note, n) VALUES ('semi;colon ? -- not a comment', ?);\n"
        "/* a ? in a comment; */ INSERT INTO doc (note, n) VALUES (?, ?);\n"
        "SELECT note, n FROM doc ORDER BY id;\n\n  "));
    s.addInt(10);
    s.addText(QStringLiteral("it's"));
    s.addInt(20);
    s.openBuffered();
    ASSERT_EQ(s.recordCount(), 2);
    EXPECT_EQ(s.field(QStringLiteral("note")).asText(), QStringLiteral("semi;colon ? -- not a comment"));
    EXPECT_EQ(s.field(QStringLiteral("n")).asInt(), 11);
    s.next();
    EXPECT_EQ(s.field(QStringLiteral("note")).asText(), QStringLiteral("it's"));
    EXPECT_EQ(s.field(QStringLiteral("n")).asInt(), 21);
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(msg, '|') FROM journal")),
              QStringLiteral("ins;semi;colon ? -- not a comment|ins;it's"));
}

TEST_F(SqliteTest, ParameterCountMustMatch) {
    auto c = connect();
    Statement s(*c);
    s.setText(QStringLiteral("SELECT ?; SELECT ?"));
    s.addInt(1);
    EXPECT_THROW(s.open(), DbError);
}

TEST_F(SqliteTest, TypedParametersRoundTrip) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE p (t TEXT, i INTEGER, d DECIMAL(10,3), dt DATETIME, z TEXT)"));
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 5, 9, 450));
    Statement ins(*c);
    ins.setText(QStringLiteral("INSERT INTO p VALUES (?, ?, ?, ?, ?)"));
    ins.addText(QStringLiteral("Молоко 'DROP"));
    ins.addInt(-9007199254740993LL);
    ins.addDecimal(12.125);
    ins.addDateTime(when);
    ins.addNull();
    EXPECT_EQ(ins.execute(), 1);

    Statement s(*c);
    s.setText(QStringLiteral("SELECT t, i, d, dt, typeof(dt) AS dt_type, z FROM p"));
    s.open();
    EXPECT_EQ(s.field(QStringLiteral("t")).asText(), QStringLiteral("Молоко 'DROP"));
    EXPECT_EQ(s.field(QStringLiteral("i")).asInt(), -9007199254740993LL);
    EXPECT_EQ(s.field(QStringLiteral("d")).asText(), QStringLiteral("12.125"));
    EXPECT_TRUE(s.field(QStringLiteral("d")).isNumeric());
    EXPECT_EQ(s.field(QStringLiteral("dt")).asText(), QStringLiteral("2024-02-29 23:05:09"));
    EXPECT_EQ(s.field(QStringLiteral("dt_type")).asText(), QStringLiteral("text"));
    EXPECT_EQ(s.field(QStringLiteral("dt")).asDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 5, 9)));
    EXPECT_TRUE(s.field(QStringLiteral("z")).isNull());
    EXPECT_EQ(s.field(QStringLiteral("z")).asText(), QString());
    EXPECT_EQ(s.field(QStringLiteral("z")).asInt(), 0);
    EXPECT_FALSE(s.field(QStringLiteral("z")).asDateTime().isValid());

    // Stored text compares with a bound date-time.
    Statement q(*c);
    q.setText(QStringLiteral("SELECT count(*) FROM p WHERE dt = ?"));
    q.addDateTime(when);
    q.open();
    EXPECT_EQ(q.field(0).asInt(), 1);
}

TEST_F(SqliteTest, NavigationAndLocate) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE g (Code TEXT, Name TEXT);"
                            "INSERT INTO g VALUES ('1', 'one'), ('2', 'two'), ('3', 'three')"));
    Statement s(*c);
    s.setText(QStringLiteral("SELECT Code, Name AS GoodsName FROM g ORDER BY Code"));
    s.openBuffered();
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.recordCount(), 3);
    EXPECT_EQ(s.fieldCount(), 2);
    EXPECT_EQ(s.field(1).name(), QStringLiteral("GoodsName"));
    EXPECT_EQ(s.field(QStringLiteral("GOODSNAME")).asText(), QStringLiteral("one"));
    EXPECT_EQ(s.field(QStringLiteral("goodsname")).name(), QStringLiteral("GoodsName"));
    EXPECT_THROW(s.field(QStringLiteral("missing")), DbError);
    EXPECT_FALSE(s.findField(QStringLiteral("missing")).has_value());
    EXPECT_EQ(s.findField(QStringLiteral("code"))->asText(), QStringLiteral("1"));

    EXPECT_TRUE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("three")));
    EXPECT_EQ(s.field(QStringLiteral("Code")).asText(), QStringLiteral("3"));
    // Exact match only; a failed search leaves the row where it was.
    EXPECT_FALSE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("Two")));
    EXPECT_EQ(s.field(QStringLiteral("Code")).asText(), QStringLiteral("3"));
    EXPECT_TRUE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("two")));
    EXPECT_EQ(s.field(0).asText(), QStringLiteral("2"));

    s.next();
    EXPECT_FALSE(s.atEnd());
    s.next();
    EXPECT_TRUE(s.atEnd());
    EXPECT_THROW(s.field(0), DbError);

    s.close();
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(s.atEnd());

    s.setText(QStringLiteral("SELECT * FROM g WHERE 0"));
    s.openBuffered();
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.recordCount(), 0);
    EXPECT_EQ(s.columnNames(), (QStringList{QStringLiteral("Code"), QStringLiteral("Name")}));
}

TEST_F(SqliteTest, FieldConversions) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE v (i INTEGER, r REAL, d DECIMAL(15,3), t TEXT)"));
    exec(*c, QStringLiteral("INSERT INTO v VALUES (42, 0.1, 1000000, ' 17 ')"));
    Statement s(*c);
    s.setText(QStringLiteral("SELECT i, r, d, t, 2.5 AS e, 'abc' AS bad, '2024-01-31' AS day,"
                             " '2024-01-31T08:09:10' AS iso, 'tomorrow' AS notdate FROM v"));
    s.open();
    struct Case {
        const char* column;
        const char* text;
        bool numeric;
    };
    const Case cases[] = {
        {"i", "42", true},    {"r", "0.1", true}, {"d", "1000000", true}, {"t", " 17 ", false},
        {"e", "2.5", true},   {"bad", "abc", false},
    };
    for (const auto& k : cases) {
        const Field f = s.field(QString::fromLatin1(k.column));
        EXPECT_EQ(f.asText(), QString::fromLatin1(k.text)) << k.column;
        EXPECT_EQ(f.isNumeric(), k.numeric) << k.column;
    }
    EXPECT_EQ(s.field(QStringLiteral("t")).asInt(), 17);
    EXPECT_EQ(s.field(QStringLiteral("e")).asInt(), 3);
    EXPECT_THROW(s.field(QStringLiteral("bad")).asInt(), DbError);
    EXPECT_EQ(s.field(QStringLiteral("day")).asDateTime(), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    EXPECT_EQ(s.field(QStringLiteral("iso")).asDateTime(), QDateTime(QDate(2024, 1, 31), QTime(8, 9, 10)));
    EXPECT_FALSE(s.field(QStringLiteral("notdate")).asDateTime().isValid());
    EXPECT_FALSE(s.field(QStringLiteral("i")).asDateTime().isValid());
}

TEST_F(SqliteTest, ErrorsCarryTheEngineMessage) {
    auto c = connect();
    Statement s(*c);
    s.setText(QStringLiteral("SELECT * FROM no_such_table"));
    try {
        s.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no such table: no_such_table"))) << e.what();
    }
    exec(*c, QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY)"));
    s.setText(QStringLiteral("INSERT INTO k VALUES (1);\nINSERT INTO k VALUES (1)"));
    try {
        s.execute();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE constraint failed"))) << e.what();
    }
    s.setText(QStringLiteral("SELEC 1"));
    EXPECT_THROW(s.execute(), DbError);
}

TEST_F(SqliteTest, OneLevelTransactions) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE x (a INTEGER)"));
    EXPECT_THROW(c->commit(), DbError);
    c->begin();
    EXPECT_TRUE(c->inTransaction());
    EXPECT_THROW(c->begin(), DbError);
    exec(*c, QStringLiteral("INSERT INTO x VALUES (1)"));
    c->rollback();
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM x")), QStringLiteral("0"));

    c->begin();
    exec(*c, QStringLiteral("INSERT INTO x VALUES (2)"));
    c->commit();
    EXPECT_FALSE(c->inTransaction());
    auto other = connect();
    EXPECT_EQ(scalar(*other, QStringLiteral("SELECT count(*) FROM x")), QStringLiteral("1"));
    c->rollback();  // none open: nothing to do
}

// A begun transaction holds the write lock at once, so a writer on another thread waits
// for its commit instead of slipping in first (or failing with "database is locked").
TEST_F(SqliteTest, BeginImmediateMakesOtherWritersWait) {
    {
        auto c = connect();
        exec(*c, QStringLiteral("CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, who TEXT)"));
    }
    std::promise<void> begun;
    std::promise<void> otherStarted;
    auto holder = std::async(std::launch::async, [&] {
        std::unique_ptr<Connection> c;
        try {
            c = connect();
            c->begin();
        } catch (...) {
            begun.set_exception(std::current_exception());
            return;
        }
        begun.set_value();
        otherStarted.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        exec(*c, QStringLiteral("INSERT INTO seq (who) VALUES ('holder')"));
        c->commit();
    });
    begun.get_future().get();
    auto c = connect();
    otherStarted.set_value();
    c->begin();
    exec(*c, QStringLiteral("INSERT INTO seq (who) VALUES ('waiter')"));
    c->commit();
    holder.get();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(who, ',') FROM (SELECT who FROM seq ORDER BY id)")),
              QStringLiteral("holder,waiter"));
}

TEST_F(SqliteTest, ManyThreadsOpenTheirOwnConnections) {
    {
        auto c = connect();
        exec(*c, QStringLiteral("CREATE TABLE hits (n INTEGER)"));
    }
    constexpr int kThreads = 16;
    constexpr int kRounds = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                try {
                    Connection c(info_);
                    c.open();
                    c.begin();
                    Statement s(c);
                    s.setText(QStringLiteral("INSERT INTO hits VALUES (?)"));
                    s.addInt(r);
                    s.execute();
                    c.commit();
                } catch (const DbError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM hits")).toInt(), kThreads * kRounds);
}

TEST(DateTimeText, FormatAndParse) {
    const QDateTime dt(QDate(2023, 12, 1), QTime(7, 8, 9));
    EXPECT_EQ(sqliteDateTimeText(dt), QStringLiteral("2023-12-01 07:08:09"));
    EXPECT_EQ(sqliteDateTimeText(QDateTime()), QString());
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01 07:08:09")), dt);
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01T07:08:09")), dt);
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01 07:08:09.000")), dt);
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01")), QDateTime(QDate(2023, 12, 1), QTime(0, 0)));
    for (const char* bad : {"", "01.12.2023", "2023-13-01 00:00:00", "2023-12-01 25:00:00", "x"})
        EXPECT_FALSE(parseSqliteDateTime(QString::fromLatin1(bad)).isValid()) << bad;
}

// A port nobody listens on: bound once to learn a free number, then released.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(Mssql, UnreachableServerRaisesWithMessage) {
    ConnectionInfo info;
    info.engine = Engine::Mssql;
    info.databaseName = QStringLiteral("wms");
    info.odbcString = QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;DATABASE=wms;UID=sa;"
                                     "PWD=secret;TDS_Version=7.4;ClientCharset=UTF-8")
                          .arg(closedPort());
    Connection c(info);
    c.setLoginTimeout(3);
    try {
        c.open();
        FAIL() << "opened a connection to a closed port";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        // The driver itself was found: the failure is the connection, not the set-up.
        EXPECT_FALSE(e.message().contains(QStringLiteral("not found"), Qt::CaseInsensitive)) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("not loaded"), Qt::CaseInsensitive)) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("[FreeTDS]"))) << e.what();
        std::cerr << "[ message    ] " << e.what() << '\n';
    }
    EXPECT_FALSE(c.isOpen());
    EXPECT_THROW(c.begin(), DbError);
}

}  // namespace
