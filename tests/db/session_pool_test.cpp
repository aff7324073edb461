// Embedded-engine sessions handed from a closed connection to the next one on the file.

#include "db/database.h"
#include "support/db_support.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <sys/stat.h>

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

// Once opened, the database file is the shop's: when it goes away or another file takes
// its place, no empty database is made in its stead (the next documents would go there
// while the last ones went with the old file). Connections fail with a message naming the
// file and the cause, whether they would take a kept session or a new one, or hold one
// across pauses as the schema worker does; once the file is back, work goes on with it.
TEST_F(SqlitePool, DatabaseFileThatWentAwayIsNotCreatedAnew) {
    const QString file = info_.sqliteFile;
    const QString aside = dir_.filePath(QStringLiteral("aside.sqlite"));
    {
        auto c = connect();
        exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 'kept')"));
    }
    const QString otherFile = dir_.filePath(QStringLiteral("other.sqlite"));
    const auto makeOtherDatabase = [&] {
        ConnectionInfo other = info_;
        other.sqliteFile = otherFile;
        Connection o(other);
        o.open();
        exec(o, QStringLiteral("PRAGMA journal_mode=DELETE"));
        exec(o, QStringLiteral("CREATE TABLE restored (a)"));
        o.close();
        CloseIdleSessions(otherFile);
    };
    const struct {
        const char* name;
        std::function<void()> putInPlace;  // after the file was moved aside
        const char* says;
    } cases[] = {
        {"moved away", [] {}, "has disappeared"},
        {"replaced by an empty file",
         [&] {
             QFile empty(file);
             ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
         },
         "was replaced by another file"},
        {"replaced by another database",
         [&] {
             makeOtherDatabase();
             ASSERT_TRUE(QFile::rename(otherFile, file));
         },
         "was replaced by another file"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto held = connect();  // open across the change, as the worker's is
        {
            auto kept = connect();  // closed into the pool
        }
        ASSERT_TRUE(QFile::rename(file, aside));
        k.putInPlace();
        const QFileInfo before(file);

        Connection c(info_);
        try {
            c.open();
            ADD_FAILURE() << "opened " << scalar(c, QStringLiteral("SELECT count(*) FROM sqlite_master")).toStdString()
                          << " objects";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.connectionFailure());
            EXPECT_TRUE(e.message().contains(file)) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(k.says))) << e.what();
            EXPECT_EQ(DatabaseFileProblem(file), e.message());
        }
        // Nothing was created or written in its place.
        EXPECT_EQ(QFileInfo(file).exists(), before.exists());
        EXPECT_EQ(QFileInfo(file).size(), before.size());

        held->dropIfStale();
        EXPECT_FALSE(held->isOpen());
        EXPECT_THROW(held->open(), DbError);

        // The file is back.
        QFile::remove(file);
        ASSERT_TRUE(QFile::rename(aside, file));
        held->open();
        EXPECT_EQ(scalar(*held, QStringLiteral("SELECT v FROM t WHERE id = 1")), QStringLiteral("kept"));
        exec(*held, QStringLiteral("UPDATE t SET v = 'kept' WHERE id = 1"));
        EXPECT_EQ(DatabaseFileProblem(file), QString());
    }
}

// A session that could only read (the file was not writable when it opened) is not kept:
// once the file is writable again the next connection writes, without a restart, and a
// connection held open across pauses lets such a session go.
TEST_F(SqlitePool, ReadOnlySessionIsNotKept) {
    const QString file = info_.sqliteFile;
    CloseIdleSessions(file);  // no session left open on it, the log folded into the file
    ASSERT_TRUE(zldr::test::GiveToUnprivileged(dir_.path()));
    const QByteArray path = QFile::encodeName(file);
    ASSERT_EQ(::chmod(path.constData(), 0444), 0);
    zldr::test::UnprivilegedFileAccess unprivileged;

    auto held = connect();
    EXPECT_EQ(scalar(*held, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    EXPECT_THROW(exec(*held, QStringLiteral("INSERT INTO t VALUES (1, 'held')")), DbError);
    {
        auto c = connect();
        EXPECT_THROW(exec(*c, QStringLiteral("INSERT INTO t VALUES (2, 'read-only')")), DbError);
    }

    // As an administrator would: the files of the database writable again (the engine
    // made its shared-memory file beside it with the database file's mode).
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString part = file + QLatin1String(suffix);
        if (QFileInfo::exists(part)) {
            ASSERT_EQ(::chmod(QFile::encodeName(part).constData(), 0644), 0) << suffix;
        }
    }
    // The engine shares one view of that memory among a process's sessions of a file, so
    // writes start once the last session that could only read has gone.
    held->dropIfStale();
    EXPECT_FALSE(held->isOpen());
    {
        auto c = connect();
        EXPECT_EQ(exec(*c, QStringLiteral("INSERT INTO t VALUES (3, 'writable')")), 1);
    }
    held->open();
    EXPECT_EQ(exec(*held, QStringLiteral("INSERT INTO t VALUES (4, 'held again')")), 1);
    EXPECT_EQ(scalar(*held, QStringLiteral("SELECT group_concat(id) FROM t")), QStringLiteral("3,4"));
}

// A pool of the program's own, installed for the process: connections keep their sessions
// there; stopping it closes what it keeps, and a session handed back later is closed, not
// kept. A connection that outlives its pool still closes cleanly.
TEST_F(SqlitePool, InstalledPoolKeepsSessionsUntilItStops) {
    const QString file = info_.sqliteFile;
    CloseIdleSessions(file);
    std::unique_ptr<Connection> outliving;
    {
        SessionPool pool;
        ScopedSessionPool installed(pool);
        {
            auto c = connect();
        }
        EXPECT_EQ(pool.idleCount(file), 1u);
        auto late = connect();  // lent out while the pool stops
        outliving = connect();
        pool.shutdown();
        EXPECT_TRUE(pool.stopped());
        EXPECT_EQ(pool.idleCount(file), 0u);
        late->close();
        EXPECT_EQ(pool.idleCount(file), 0u);
        // Connections go on working, with sessions of their own.
        auto c = connect();
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
        c->close();
        EXPECT_EQ(pool.idleCount(file), 0u);
    }
    EXPECT_EQ(scalar(*outliving, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    outliving->close();
    // Every session of the file is closed: the last one folded the log into the file.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
}

}  // namespace
