// Embedded-engine sessions handed from a closed connection to the next one on the file.

#include "db/database.h"
#include "support/db_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace zldr::db;
using dbtest::exec;
using dbtest::scalar;

namespace {

class SqlitePool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        info_.engine = Engine::Sqlite;
        info_.sqliteFile = dir_.filePath(QStringLiteral("pool.sqlite"));
        auto c = connect();
        exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    }

    std::unique_ptr<Connection> connect() { return dbtest::connect(info_); }

    // The row id of the session's last insert: it tells one engine session from another.
    static qint64 lastInsert(Connection& c) { return scalar(c, QStringLiteral("SELECT last_insert_rowid()")).toLongLong(); }

    // Closes a connection whose last insert was a fresh id, and says by that id.
    qint64 closeMarked(Connection& c) {
        exec(c, QStringLiteral("INSERT INTO t (v) VALUES ('mark')"));
        const qint64 id = lastInsert(c);
        exec(c, QStringLiteral("DELETE FROM t WHERE v = 'mark'"));
        c.close();
        return id;
    }

    QTemporaryDir dir_;
    ConnectionInfo info_;
};

TEST_F(SqlitePool, ClosedSessionServesTheNextConnection) {
    const QString cached = QStringLiteral("SELECT v FROM t WHERE id = ?;\nUPDATE t SET v = v || '+' WHERE id = ?");
    qint64 mark = 0;
    {
        auto c = connect();
        exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
        Statement s(*c);
        s.setText(cached);
        s.addInt(1);
        s.addInt(1);
        s.open();
        s.close();
        mark = closeMarked(*c);
    }
    auto c = connect();
    EXPECT_EQ(lastInsert(*c), mark) << "not handed out again";
    // Set up as every session is, and its cached statements still right.
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT upper('ёж')")), QStringLiteral("ЁЖ"));
    Statement s(*c);
    s.setText(cached);
    s.addInt(1);
    s.addInt(1);
    s.open();
    EXPECT_EQ(s.field(0).asText(), QStringLiteral("a+"));
    s.close();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT v FROM t WHERE id = 1")), QStringLiteral("a++"));

    // Several closed at once serve as many later connections.
    auto a = connect();
    auto b = connect();
    a->close();
    b->close();
    for (int i = 0; i < 3; ++i) {
        auto x = connect();
        EXPECT_EQ(scalar(*x, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
    }
}

// Temporary tables, views and triggers belong to the session: the next command must not
// find them, so such a session is closed instead of handed out.
TEST_F(SqlitePool, SessionWithTemporaryObjectsIsNotReused) {
    const QString leftovers[] = {
        QStringLiteral("CREATE TEMP TABLE scratch (a)"),
        QStringLiteral("CREATE TEMP VIEW scratch AS SELECT 1 AS a"),
        QStringLiteral("CREATE TEMP TRIGGER scratch AFTER INSERT ON t BEGIN SELECT 1; END"),
    };
    for (const QString& leftover : leftovers) {
        SCOPED_TRACE(leftover.toStdString());
        qint64 mark = 0;
        {
            auto c = connect();
            exec(*c, leftover);
            mark = closeMarked(*c);
        }
        auto c = connect();
        EXPECT_NE(lastInsert(*c), mark);
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM sqlite_temp_master")), QStringLiteral("0"));
        EXPECT_NO_THROW(exec(*c, leftover));  // no "already exists"
        exec(*c, QStringLiteral("DROP %1 scratch").arg(leftover.section(u' ', 2, 2)));
    }
}

// A connection closed in the middle of a transaction leaves no half of it behind: not in
// the data, not as a held write lock, not as an open transaction in the next command.
TEST_F(SqlitePool, TransactionLeftOpenIsRolledBack) {
    const struct {
        const char* name;
        bool viaBegin;  // begin() of the connection, or a BEGIN in the statement text
    } cases[] = {{"begin()", true}, {"BEGIN in the text", false}};
    auto watcher = connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            auto c = connect();
            if (k.viaBegin) c->begin();
            else exec(*c, QStringLiteral("BEGIN IMMEDIATE"));
            exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'half')"));
            c->close();
        }
        EXPECT_EQ(scalar(*watcher, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
        auto next = connect();
        EXPECT_FALSE(next->inTransaction());
        EXPECT_EQ(scalar(*next, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
        next->begin();  // not "cannot start a transaction within a transaction"
        exec(*next, QStringLiteral("INSERT INTO t VALUES (2, 'whole')"));
        next->commit();
        // The lock went with the transaction: another writer gets in at once.
        watcher->begin();
        exec(*watcher, QStringLiteral("DELETE FROM t"));
        watcher->commit();
    }
}

// A statement outliving its connection's close reads nothing more and does not crash,
// whether the session went back to the pool, was closed, or held a nested copy of a text.
TEST_F(SqlitePool, ResultOfAClosedConnectionFailsCleanly) {
    {
        auto c = connect();
        exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
    }
    const QString text = QStringLiteral("SELECT id, v FROM t ORDER BY id;\nUPDATE t SET v = 'changed'");
    for (const bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "session pooled" : "session closed");
        auto c = connect();
        if (!pooled) exec(*c, QStringLiteral("CREATE TEMP TABLE keep_out (a)"));
        Statement first(*c);
        first.setText(text);
        first.open();
        Statement nested(*c);
        nested.setText(text);
        nested.open();
        nested.next();
        Statement buffered(*c);
        buffered.setText(QStringLiteral("SELECT v FROM t ORDER BY id"));
        buffered.openBuffered();
        c->close();

        for (Statement* s : {&first, &nested}) {
            EXPECT_THROW(s->field(0), DbError);
            EXPECT_THROW(s->value(1), DbError);
            EXPECT_THROW(s->next(), DbError);
            EXPECT_THROW(s->field(0), DbError);
            EXPECT_NO_THROW(s->close());
            EXPECT_THROW(s->open(), DbError);
        }
        // A result read whole is the caller's own.
        EXPECT_EQ(buffered.recordCount(), 3);
        EXPECT_EQ(buffered.field(0).asText(), QStringLiteral("a"));

        auto check = connect();
        EXPECT_EQ(scalar(*check, QStringLiteral("SELECT count(*) FROM t WHERE v = 'changed'")), QStringLiteral("0"));
    }
}

// A session open on a file that was since deleted or replaced writes where nobody looks:
// the next connection must open the file that is there now.
TEST_F(SqlitePool, SessionOfAReplacedFileIsNotHandedOut) {
    const QString file = info_.sqliteFile;
    const auto removeDatabase = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(file + QLatin1String(suffix));
    };

    // Deleted: a new, empty database takes its place.
    {
        auto c = connect();
        c->close();
    }
    removeDatabase();
    {
        auto c = connect();
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 't'")), QStringLiteral("0"));
        exec(*c, QStringLiteral("CREATE TABLE fresh (a); INSERT INTO fresh VALUES (1)"));
        c->close();
    }
    ASSERT_TRUE(QFileInfo::exists(file));

    // Replaced by another database file.
    const QString otherFile = dir_.filePath(QStringLiteral("other.sqlite"));
    {
        ConnectionInfo other = info_;
        other.sqliteFile = otherFile;
        Connection o(other);
        o.open();
        exec(o, QStringLiteral("PRAGMA journal_mode=DELETE"));
        exec(o, QStringLiteral("CREATE TABLE restored (a); INSERT INTO restored VALUES (42)"));
    }
    {
        auto c = connect();
        c->close();
    }
    removeDatabase();
    ASSERT_TRUE(QFile::rename(otherFile, file));
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT a FROM restored")), QStringLiteral("42"));
    exec(*c, QStringLiteral("INSERT INTO restored VALUES (43)"));
    c->close();

    Connection direct(info_);  // whatever session it gets, it sees what was written
    direct.open();
    EXPECT_EQ(scalar(direct, QStringLiteral("SELECT count(*) FROM restored")), QStringLiteral("2"));
}

}  // namespace
