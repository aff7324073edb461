/*
 * Runs the database layer against a real SQLite file in a temporary folder, then checks a
 * date-time parser and a SQL Server login that has to fail. Most tests take a connection from the
 * fixture, send text through Statement or the exec and scalar helpers, and compare what comes back
 * or the DbError that is raised. Where committed state or locking matters, a second connection to
 * the same file acts as the outside observer. Much of the checking is about order: when a cursor
 * meets a row, when the statements after a result run, and what state an error leaves behind. The
 * time-out and locking tests depend on real time passing, through sleeps and one-second limits.
 */
#include "db/database.h"
#include "support/db_support.h"
#include "db/sqlite_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace zldr::db;
using dbtest::exec;
using dbtest::scalar;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder and sees no tables of another.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so nothing works on a path
        // inside a folder that was not created.
        ASSERT_TRUE(dir_.isValid());
        info_.engine = Engine::Sqlite;
        // A folder that does not exist yet: open() creates it.
        info_.sqliteFile = dir_.filePath(QStringLiteral("DB/sub/test.sqlite"));
        info_.databaseName = QStringLiteral("test");
    }

    // Each call gives a separate connection to the same file. Tests rely on this to hold a
    // transaction on one and look at the committed state through another.
    std::unique_ptr<Connection> connect() { return dbtest::connect(info_); }

    // Removes the folder when the fixture is destroyed. Connections local to a test body are gone
    // by then, so the files are closed first.
    QTemporaryDir dir_;
    ConnectionInfo info_;
};

TEST_F(SqliteTest, OpenCloseAndReopen) {
    Connection c(info_);
    // Constructing a connection only stores its settings; the file is touched by open().
    EXPECT_FALSE(c.isOpen());
    c.open();
    EXPECT_TRUE(c.isOpen());
    EXPECT_TRUE(QFileInfo::exists(info_.sqliteFile));
    c.close();
    EXPECT_FALSE(c.isOpen());
    // A closed connection raises an error and does not reopen itself behind the caller's back.
    EXPECT_THROW(exec(c, QStringLiteral("SELECT 1")), DbError);
    c.open();
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

// SQLite keeps foreign_keys and busy_timeout per connection, not in the file, so they have to be
// set each time one is opened. The deferred key test and the tests with competing writers further
// down depend on them.
TEST_F(SqliteTest, SessionConventions) {
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
    // Compared with the constant itself, so changing the wait time needs no change here.
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA busy_timeout")).toInt(), sqlite::kBusyTimeoutMs);
}

// SQLite's built-in upper() and lower() change ASCII letters only, so these results show that the
// connection has replacements of its own in place.
TEST_F(SqliteTest, UnicodeUpperAndLower) {
    auto c = connect();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT upper('ёлка')")), QStringLiteral("ЁЛКА"));
    // One letter may become two: the six characters of the input give seven, so the result cannot
    // be written over the input character by character.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT upper('straße')")), QStringLiteral("STRASSE"));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT lower('ПРИВЕТ World')")), QStringLiteral("привет world"));
    Statement s(*c);
    // NULL has to stay NULL and not turn into empty text, while the number 12 is taken as the text
    // "12".
    s.setText(QStringLiteral("SELECT upper(NULL) AS u, upper(12) AS n"));
    s.open();
    EXPECT_TRUE(s.field(QStringLiteral("u")).isNull());
    EXPECT_EQ(s.field(QStringLiteral("n")).asText(), QStringLiteral("12"));
}

// The byte-wise way for ASCII and basic Cyrillic gives what the full mapping gives.
TEST_F(SqliteTest, UpperAndLowerOfEveryCyrillicLetter) {
    auto c = connect();
    QString all;
    // Covers the printable ASCII characters, quotes included; the text is bound as a parameter, so
    // they need no escaping.
    for (char16_t u = 0x20; u < 0x7f; ++u) all += QChar(u);
    // Ends at U+047F. The letter ґ (U+0491) in the next list lies past that, and é lies outside
    // the Cyrillic block altogether.
    for (char16_t u = 0x400; u < 0x480; ++u) all += QChar(u);
    // Letters outside the short way, alone and within an otherwise simple text.
    for (const QString& text : {all, QStringLiteral("ґанок"), QStringLiteral("Молоко ѣ"), QStringLiteral("сырé")}) {
        Statement s(*c);
        s.setText(QStringLiteral("SELECT upper(?), lower(?)"));
        s.addText(text);
        s.addText(text);
        s.open();
        // Qt's own case mapping is the reference, so the SQL functions must agree with what the
        // program gets from toUpper() and toLower().
        EXPECT_EQ(s.field(0).asText(), text.toUpper()) << text.toStdString();
        EXPECT_EQ(s.field(1).asText(), text.toLower()) << text.toStdString();
    }
}

// The count belongs to the last statement of the text alone: it is neither a sum over the
// statements nor a value left over from an earlier one.
TEST_F(SqliteTest, ExecuteYieldsRowsAffectedOfLastStatement) {
    auto c = connect();
    EXPECT_EQ(exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")), 0);
    EXPECT_EQ(exec(*c, QStringLiteral("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')")), 3);
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'x' WHERE id <= 2")), 2);
    EXPECT_EQ(exec(*c, QStringLiteral("DELETE FROM t WHERE id = 99")), 0);
    // A statement that changes nothing must not report the previous statement's count.
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'y' WHERE id = 1;\nCREATE TABLE u (a)")), 0);
    // The update touches three rows and the delete one; the answer is 1, not 4.
    EXPECT_EQ(exec(*c, QStringLiteral("UPDATE t SET v = 'y';\nDELETE FROM t WHERE id = 3")), 1);
}

// Splitting the text at each semicolon would break here: they also stand inside a literal, a
// comment and a trigger body. The same goes for question marks, which count as parameters only
// outside literals and comments.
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
    // Values are handed out in the order of the real markers across the whole text: 10 goes to the
    // first insert, "it's" and 20 to the second, and the select takes none.
    s.setText(QStringLiteral(
        "INSERT INTO doc (note, n) VALUES ('semi;colon ? -- not a comment', ?);\n"
        "/* a ? in a comment; */ INSERT INTO doc (note, n) VALUES (?, ?);\n"
        "SELECT note, n FROM doc ORDER BY id;\n\n  "));
    s.addInt(10);
    s.addText(QStringLiteral("it's"));
    s.addInt(20);
    // Both inserts run before the result appears, since the select is the last statement; the
    // blank tail after it counts as nothing.
    s.openBuffered();
    ASSERT_EQ(s.recordCount(), 2);
    EXPECT_EQ(s.field(QStringLiteral("note")).asText(), QStringLiteral("semi;colon ? -- not a comment"));
    // 10 was bound and the trigger added 1, so this also proves that the whole trigger body was
    // created, not just the part up to its first semicolon.
    EXPECT_EQ(s.field(QStringLiteral("n")).asInt(), 11);
    s.next();
    EXPECT_EQ(s.field(QStringLiteral("note")).asText(), QStringLiteral("it's"));
    EXPECT_EQ(s.field(QStringLiteral("n")).asInt(), 21);
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(msg, '|') FROM journal")),
              QStringLiteral("ins;semi;colon ? -- not a comment|ins;it's"));
}

// The two markers sit in different statements. The shortage is reported by open() already,
// although the second statement would run only after the first result.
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
    // A leap day with 450 ms, to show below that the fraction is dropped on the way into the
    // database.
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 5, 9, 450));
    Statement ins(*c);
    ins.setText(QStringLiteral("INSERT INTO p VALUES (?, ?, ?, ?, ?)"));
    // The quote would end a literal if the value were pasted into the text; as a parameter it is
    // plain data.
    ins.addText(QStringLiteral("Молоко 'DROP"));
    // The magnitude is 2^53 + 1, which a double cannot hold exactly. It comes back unchanged only
    // if the value stays a 64-bit integer all the way.
    ins.addInt(-9007199254740993LL);
    // 12.125 is 12 + 1/8 and so exact in binary; the text "12.125" can be compared without
    // rounding doubts.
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
    // Stored as text with a blank between date and time and with whole seconds; the 450 ms are
    // gone.
    EXPECT_EQ(s.field(QStringLiteral("dt")).asText(), QStringLiteral("2024-02-29 23:05:09"));
    EXPECT_EQ(s.field(QStringLiteral("dt_type")).asText(), QStringLiteral("text"));
    EXPECT_EQ(s.field(QStringLiteral("dt")).asDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 5, 9)));
    EXPECT_TRUE(s.field(QStringLiteral("z")).isNull());
    // A null reads as empty text, 0 or an invalid date-time without raising, so callers who must
    // tell it from a real 0 have to ask isNull().
    EXPECT_EQ(s.field(QStringLiteral("z")).asText(), QString());
    EXPECT_EQ(s.field(QStringLiteral("z")).asInt(), 0);
    EXPECT_FALSE(s.field(QStringLiteral("z")).asDateTime().isValid());

    // Stored text compares with a bound date-time.
    Statement q(*c);
    q.setText(QStringLiteral("SELECT count(*) FROM p WHERE dt = ?"));
    // The bound value still has its 450 ms. It matches only because binding writes it in the same
    // form as it did for the insert.
    q.addDateTime(when);
    q.open();
    EXPECT_EQ(q.field(0).asInt(), 1);
}

TEST_F(SqliteTest, NavigationAndLocate) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE g (Code TEXT, Name TEXT);"
                            "INSERT INTO g VALUES ('1', 'one'), ('2', 'two'), ('3', 'three')"));
    Statement s(*c);
    // The alias replaces the column's own name, so later lookups go by GoodsName and not by Name.
    s.setText(QStringLiteral("SELECT Code, Name AS GoodsName FROM g ORDER BY Code"));
    s.openBuffered();
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.recordCount(), 3);
    EXPECT_EQ(s.fieldCount(), 2);
    EXPECT_EQ(s.field(1).name(), QStringLiteral("GoodsName"));
    // Lookup ignores case, while name() gives back the spelling used in the query.
    EXPECT_EQ(s.field(QStringLiteral("GOODSNAME")).asText(), QStringLiteral("one"));
    EXPECT_EQ(s.field(QStringLiteral("goodsname")).name(), QStringLiteral("GoodsName"));
    EXPECT_THROW(s.field(QStringLiteral("missing")), DbError);
    // field() raises for an unknown column and findField() returns an empty optional, so the
    // latter suits columns that may be absent.
    EXPECT_FALSE(s.findField(QStringLiteral("missing")).has_value());
    EXPECT_EQ(s.findField(QStringLiteral("code"))->asText(), QStringLiteral("1"));

    EXPECT_TRUE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("three")));
    EXPECT_EQ(s.field(QStringLiteral("Code")).asText(), QStringLiteral("3"));
    // Exact match only; a failed search leaves the row where it was.
    EXPECT_FALSE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("Two")));
    EXPECT_EQ(s.field(QStringLiteral("Code")).asText(), QStringLiteral("3"));
    // The current row is the third and the match is the second, so the search is not limited to
    // the rows that follow.
    EXPECT_TRUE(s.locate(QStringLiteral("GoodsName"), QStringLiteral("two")));
    EXPECT_EQ(s.field(0).asText(), QStringLiteral("2"));

    // From row 2 the first step reaches row 3, the last one, and the second step goes past it.
    s.next();
    EXPECT_FALSE(s.atEnd());
    s.next();
    EXPECT_TRUE(s.atEnd());
    // Past the end there is no row to read, and asking for one raises an error instead of
    // repeating the last values.
    EXPECT_THROW(s.field(0), DbError);

    s.close();
    EXPECT_FALSE(s.isOpen());
    // A closed statement counts as being at its end, so a loop on atEnd() stops without a separate
    // check.
    EXPECT_TRUE(s.atEnd());

    s.setText(QStringLiteral("SELECT * FROM g WHERE 0"));
    s.openBuffered();
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.recordCount(), 0);
    // The column names are known even when the result has no rows.
    EXPECT_EQ(s.columnNames(), (QStringList{QStringLiteral("Code"), QStringLiteral("Name")}));
}

TEST_F(SqliteTest, FieldConversions) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE v (i INTEGER, r REAL, d DECIMAL(15,3), t TEXT)"));
    exec(*c, QStringLiteral("INSERT INTO v VALUES (42, 0.1, 1000000, ' 17 ')"));
    Statement s(*c);
    // The last five columns are expressions, not table columns, so they have no declared type and
    // the conversions have to go by the value.
    s.setText(QStringLiteral("SELECT i, r, d, t, 2.5 AS e, 'abc' AS bad, '2024-01-31' AS day,"
                             " '2024-01-31T08:09:10' AS iso, 'tomorrow' AS notdate FROM v"));
    s.open();
    struct Case {
        const char* column;
        const char* text;
        bool numeric;
    };
    // Being numeric depends on how the value is held, not on how it looks: ' 17 ' comes from a
    // text column, keeps its blanks and is not numeric, though it still converts to 17 below.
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
    // 2.5 becomes 3: the value is rounded, with the half going up, not cut off to 2.
    EXPECT_EQ(s.field(QStringLiteral("e")).asInt(), 3);
    // Text that is no number raises an error, unlike null, which gives 0.
    EXPECT_THROW(s.field(QStringLiteral("bad")).asInt(), DbError);
    // A date without a time means midnight.
    EXPECT_EQ(s.field(QStringLiteral("day")).asDateTime(), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    EXPECT_EQ(s.field(QStringLiteral("iso")).asDateTime(), QDateTime(QDate(2024, 1, 31), QTime(8, 9, 10)));
    // Text that is no date gives an invalid date-time and does not raise, so callers need to check
    // isValid(). The plain number 42 below is treated the same way.
    EXPECT_FALSE(s.field(QStringLiteral("notdate")).asDateTime().isValid());
    EXPECT_FALSE(s.field(QStringLiteral("i")).asDateTime().isValid());
}

TEST_F(SqliteTest, ErrorsCarryTheEngineMessage) {
    auto c = connect();
    Statement s(*c);
    s.setText(QStringLiteral("SELECT * FROM no_such_table"));
    try {
        s.open();
        // FAIL() returns from the test at once, so the handler runs only for a real DbError.
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no such table: no_such_table"))) << e.what();
    }
    exec(*c, QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY)"));
    // The first insert succeeds and the second repeats its key, so the message must come from a
    // later statement of the text.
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
    // Committing with no transaction open is an error, while rolling back is not, as the last line
    // shows. Clean-up code can therefore call rollback() without asking first.
    EXPECT_THROW(c->commit(), DbError);
    c->begin();
    EXPECT_TRUE(c->inTransaction());
    // Transactions do not nest. The refused begin() leaves the open one as it was, since the
    // insert and rollback after it still work.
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
    // Seen from a second connection, which shows committed rows only: row 1 was rolled back and
    // row 2 was kept.
    EXPECT_EQ(scalar(*other, QStringLiteral("SELECT count(*) FROM x")), QStringLiteral("1"));
    c->rollback();  // none open: nothing to do
}

// A begun transaction holds the write lock at once, so a writer on another thread waits
// for its commit instead of slipping in first (or failing with "database is locked").
TEST_F(SqliteTest, BeginImmediateMakesOtherWritersWait) {
    {
        // The connection that creates the table lives in its own block, so it is closed before the
        // two writers meet.
        auto c = connect();
        exec(*c, QStringLiteral("CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, who TEXT)"));
    }
    // The two promises fix the order of events: the holder has its lock before this thread
    // connects, and the holder goes on only once this thread is about to call begin().
    std::promise<void> begun;
    std::promise<void> otherStarted;
    auto holder = std::async(std::launch::async, [&] {
        std::unique_ptr<Connection> c;
        try {
            // Made inside the thread because a connection may be used only on the thread that
            // built it.
            c = connect();
            c->begin();
        } catch (...) {
            // Passes the error to the main thread, where get() raises it again. Without this the
            // main thread would wait for a signal that does not come.
            begun.set_exception(std::current_exception());
            return;
        }
        begun.set_value();
        otherStarted.get_future().wait();
        // Gives the main thread time to reach begin() while the lock is still held; otherwise the
        // two might not compete at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        exec(*c, QStringLiteral("INSERT INTO seq (who) VALUES ('holder')"));
        c->commit();
    });
    begun.get_future().get();
    auto c = connect();
    otherStarted.set_value();
    // Blocks here until the holder commits, for as long as the connection's busy time-out allows.
    c->begin();
    exec(*c, QStringLiteral("INSERT INTO seq (who) VALUES ('waiter')"));
    c->commit();
    // Raises again whatever the holder's insert or commit raised, so a failure over there is not
    // lost.
    holder.get();
    // The ids are given out in the order of the inserts, so the joined names show who wrote first.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(who, ',') FROM (SELECT who FROM seq ORDER BY id)")),
              QStringLiteral("holder,waiter"));
}

// Every round opens a new connection, so opening and session set-up compete with the other
// threads' writes, not just the inserts among themselves.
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
        // Captures by reference are sound because all threads are joined below before the locals
        // go out of scope.
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                try {
                    // Built, used and destroyed within the same thread, as the connection demands.
                    Connection c(info_);
                    c.open();
                    c.begin();
                    Statement s(c);
                    s.setText(QStringLiteral("INSERT INTO hits VALUES (?)"));
                    s.addInt(r);
                    s.execute();
                    c.commit();
                } catch (const DbError&) {
                    // Failures are only counted here and checked once after the join; an exception
                    // leaving the thread function would end the whole program.
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = connect();
    // 16 threads with 10 rounds each must leave 160 rows; fewer would mean that a commit reported
    // success without keeping its row.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM hits")).toInt(), kThreads * kRounds);
}

// --- forward-only cursors ------------------------------------------------------------

// A table of n rows (n = 1..count), filled in one statement.
void fillNumbers(Connection& c, int count) {
    Statement s(c);
    // With a count of 3 the recursion yields 1, 2 and 3 and stops, because 3 < 3 is false. The
    // first row does not depend on the limit, so a count below 1 still gives one row.
    s.setText(QStringLiteral("CREATE TABLE nums (n INTEGER PRIMARY KEY, label TEXT);\n"
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?)\n"
                             "INSERT INTO nums SELECT x, 'row ' || x FROM c"));
    s.addInt(count);
    s.execute();
}

// The last row of the result cannot be computed (integer overflow): a cursor that reads
// rows as they come never meets it, a result read whole fails at once.
const QString kPoisonedTail = QStringLiteral(
    "SELECT n, label, CASE WHEN n < 100000 THEN n ELSE abs(-9223372036854775807 - 1) END AS v "
    "FROM nums ORDER BY n");

TEST_F(SqliteTest, CursorReadsRowsAsTheyCome) {
    auto c = connect();
    // The row count has to equal the 100000 in the query's CASE: then only the last row takes the
    // branch that overflows, where abs() is given the smallest 64-bit integer.
    fillNumbers(*c, 100000);
    Statement s(*c);
    s.setText(kPoisonedTail);
    s.open();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_FALSE(s.atEnd());
        EXPECT_EQ(s.field(QStringLiteral("n")).asInt(), n);
        EXPECT_EQ(s.field(QStringLiteral("label")).asText(), QStringLiteral("row %1").arg(n));
        s.next();
    }
    // A cursor has not read the rows ahead, so it cannot know their number and refuses to answer.
    EXPECT_THROW(s.recordCount(), DbError);
    s.close();
    EXPECT_FALSE(s.isOpen());

    // Read on, the cursor meets the bad row only when it gets there.
    s.open();
    // Counts the rows that could be read. Rows 1 to 99999 are fine and the step to row 100000
    // raises, so the count stops at 99999.
    int read = 0;
    try {
        while (!s.atEnd()) {
            ++read;
            s.next();
        }
        FAIL() << "the overflow was not reported";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("integer overflow"))) << e.what();
        EXPECT_EQ(e.sql(), kPoisonedTail);
    }
    EXPECT_EQ(read, 99999);
    // After the error the cursor stands at its end, so a loop on atEnd() does not go on with a
    // broken result.
    EXPECT_TRUE(s.atEnd());

    try {
        s.openBuffered();
        FAIL() << "a result read whole hid the overflow";
    } catch (const DbError& e) {
        EXPECT_EQ(e.sql(), kPoisonedTail);
    }
    // A failed openBuffered() leaves the statement closed; there is no half-read result to use.
    // The count that follows shows that the connection still works.
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM nums")), QStringLiteral("100000"));
}

// The statements after the result run on close(), with the parameters that follow the
// result's own; a statement dropped with its result open (as when an error unwinds)
// leaves them undone.
TEST_F(SqliteTest, StatementsAfterTheResultRunOnCloseOnly) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER);"
                            "INSERT INTO t VALUES (1, 0), (2, 0)"));
    // The select takes the first value and the update the other two, so with the values set below
    // each run adds 10 to row 2.
    const QString text = QStringLiteral("SELECT id FROM t WHERE id >= ? ORDER BY id;\n"
                                        "UPDATE t SET v = v + ? WHERE id = ?");
    // Reads through the same connection while the tested statement is still open, which is what
    // makes the check before close() possible.
    const auto v = [&](int id) {
        return scalar(*c, QStringLiteral("SELECT v FROM t WHERE id = %1").arg(id)).toInt();
    };
    const auto prepare = [&](Statement& s) {
        s.setText(text);
        s.addInt(1);
        s.addInt(10);
        s.addInt(2);
    };

    // Twice: once while the text is prepared piece by piece, once from the cache.
    for (int round = 1; round <= 2; ++round) {
        Statement s(*c);
        prepare(s);
        s.open();
        EXPECT_EQ(s.field(0).asInt(), 1);
        // Row 2 holds 0 before the first close() and 10 after it, then 10 and 20 in the second
        // round.
        EXPECT_EQ(v(2), 10 * (round - 1)) << "ran before close";
        s.close();
        EXPECT_EQ(v(2), 10 * round);
        // Row 1 is unchanged, so the update received its own values and not the select's.
        EXPECT_EQ(v(1), 0);
    }

    // Opening again closes the previous result first: its statements run.
    {
        Statement s(*c);
        prepare(s);
        s.open();
        // The row stood at 20 after the two rounds. This second open() closes the first result,
        // which makes it 30, and the close() below makes it 40.
        s.open();
        EXPECT_EQ(v(2), 30);
        s.close();
        EXPECT_EQ(v(2), 40);
    }

    // Dropped open, also half-read or at its end, or on unwinding: nothing more runs.
    {
        Statement s(*c);
        prepare(s);
        s.open();
    }
    {
        Statement s(*c);
        prepare(s);
        s.open();
        while (!s.atEnd()) s.next();
    }
    try {
        Statement s(*c);
        prepare(s);
        s.open();
        // Leaves the block while the result is open, so the statement is destroyed by unwinding
        // and not by a normal exit.
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
    }
    // Still 40 after three abandoned results: the destructor releases the cursor without running
    // what follows it, so only close() or a new open() does that work.
    EXPECT_EQ(v(2), 40);
    // ...and the connection is not left busy by the abandoned cursors.
    c->begin();
    exec(*c, QStringLiteral("UPDATE t SET v = 0"));
    c->commit();
    EXPECT_EQ(v(2), 0);
}

// Since the later statements run in close(), that call can raise a real database error. Code that
// needs their effect must call close() itself and let the error through.
TEST_F(SqliteTest, FailureOfAStatementAfterTheResultIsRaisedByClose) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY); INSERT INTO k VALUES (1)"));
    const QString text = QStringLiteral("SELECT id FROM k;\nINSERT INTO k VALUES (1)");
    Statement s(*c);
    s.setText(text);
    s.open();
    EXPECT_EQ(s.field(0).asInt(), 1);
    try {
        s.close();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE constraint failed"))) << e.what();
        // The error carries the whole text, not just the insert that failed.
        EXPECT_EQ(e.sql(), text);
        EXPECT_FALSE(e.connectionFailure());
    }
    // The statement is closed even though close() raised, and it can take a new text straight
    // away.
    EXPECT_FALSE(s.isOpen());
    s.setText(QStringLiteral("SELECT count(*) FROM k"));
    s.open();
    EXPECT_EQ(s.field(0).asInt(), 1);
}

TEST_F(SqliteTest, RecordCountAndLocateNeedABufferedResult) {
    auto c = connect();
    fillNumbers(*c, 5);
    const QString text = QStringLiteral("SELECT n, label FROM nums ORDER BY n");
    Statement s(*c);
    s.setText(text);
    s.open();
    // Both calls need the complete set of rows, so on a cursor each raises an error and does not
    // read ahead in secret.
    for (const auto& call : {std::function<void()>([&] { s.recordCount(); }),
                             std::function<void()>([&] { (void)s.locate(QStringLiteral("label"), QStringLiteral("row 3")); })}) {
        try {
            call();
            FAIL() << "a cursor answered";
        } catch (const DbError& e) {
            EXPECT_EQ(e.sql(), text);
        }
    }
    EXPECT_EQ(s.field(0).asInt(), 1);  // the refusal did not move the cursor

    s.openBuffered();
    EXPECT_EQ(s.recordCount(), 5);
    EXPECT_TRUE(s.locate(QStringLiteral("LABEL"), QStringLiteral("row 4")));
    EXPECT_EQ(s.field(0).asInt(), 4);
    s.next();
    // The buffer holds five rows and the search stopped on the fourth: one step reaches the fifth,
    // the next goes past it.
    s.next();
    EXPECT_TRUE(s.atEnd());
    EXPECT_FALSE(s.locate(QStringLiteral("label"), QStringLiteral("row 9")));
    EXPECT_TRUE(s.atEnd());
    // A match moves back from the end to a real row. The integer column is compared by its text,
    // so "1" finds the number 1.
    EXPECT_TRUE(s.locate(QStringLiteral("n"), QStringLiteral("1")));
    EXPECT_FALSE(s.atEnd());
    // An unknown column is an error; a result of false is kept for a value that is not there.
    EXPECT_THROW((void)s.locate(QStringLiteral("nope"), QStringLiteral("1")), DbError);
}

// A main result merged with dependent ones, each read while the others stay open; the
// same text twice at once included, and writes in between.
TEST_F(SqliteTest, SeveralResultsOpenAtOnceOnOneConnection) {
    auto c = connect();
    fillNumbers(*c, 6);
    exec(*c, QStringLiteral("CREATE TABLE log (n INTEGER, inner_n INTEGER)"));
    const QString byFloor = QStringLiteral("SELECT n FROM nums WHERE n >= ? ORDER BY n");
    Statement outer(*c);
    outer.setText(byFloor);
    // The outer cursor yields 4, 5 and 6 from the six rows.
    outer.addInt(4);
    outer.open();
    Statement other(*c);
    other.setText(QStringLiteral("SELECT label FROM nums ORDER BY n DESC"));
    other.open();
    QStringList seen;
    while (!outer.atEnd()) {
        const qint64 n = outer.field(0).asInt();
        Statement inner(*c);  // the same text, nested
        inner.setText(byFloor);
        // Starts one above the outer row: 4 is paired with 5 and 6, 5 with 6, and 6 with nothing.
        // If the nested copy shared its cursor or its values with the outer one, these pairs would
        // come out wrong.
        inner.addInt(n + 1);
        inner.open();
        while (!inner.atEnd()) {
            Statement ins(*c);
            ins.setText(QStringLiteral("INSERT INTO log VALUES (?, ?)"));
            ins.addInt(n);
            ins.addInt(inner.field(0).asInt());
            // Written while three cursors are open on this connection; none of them may lose its
            // place.
            ins.execute();
            inner.next();
        }
        seen << other.field(0).asText();
        // Moves one row for each outer row, so of the six labels in falling order only the first
        // three are seen.
        other.next();
        outer.next();
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("row 6"), QStringLiteral("row 5"), QStringLiteral("row 4")}));
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(n || '-' || inner_n, ' ') FROM "
                                        "(SELECT * FROM log ORDER BY n, inner_n)")),
              QStringLiteral("4-5 4-6 5-6"));

    // Nested texts with statements after their result: each close runs its own once.
    exec(*c, QStringLiteral("CREATE TABLE hits (k INTEGER)"));
    const QString counted = QStringLiteral("SELECT n FROM nums WHERE n = ?;\nINSERT INTO hits VALUES (?)");
    Statement a(*c);
    a.setText(counted);
    a.addInt(1);
    a.addInt(100);
    a.open();
    Statement b(*c);
    b.setText(counted);
    b.addInt(2);
    b.addInt(200);
    b.open();
    EXPECT_EQ(a.field(0).asInt(), 1);
    EXPECT_EQ(b.field(0).asInt(), 2);
    // Closed before the statement that was opened first, so each close() must use its own values:
    // 200 here, then 100.
    b.close();
    a.close();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT group_concat(k, ',') FROM (SELECT k FROM hits ORDER BY k)")),
              QStringLiteral("100,200"));
    // No values are added again: the statement keeps those it had, and its insert brings the
    // number of rows in hits to three.
    a.open();  // the cached text still works after the nested copy is gone
    EXPECT_EQ(a.field(0).asInt(), 1);
    a.close();
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM hits")), QStringLiteral("3"));
}

// --- statement time-out --------------------------------------------------------------

const QString kEndless = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ");
// Long enough to pass the progress check many times, short enough to finish at once.
const QString kBrief =
    QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
                   "SELECT count(*) FROM c");

TEST_F(SqliteTest, StatementTimeoutStopsALongStatement) {
    ConnectionOptions options;
    // Set far above the statement's own limit of 1, so the time taken shows which of the two
    // applied.
    options.commandTimeout = 30;
    Connection c(info_, options);
    c.open();
    exec(c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 0)"));

    struct Case {
        const char* name;
        QString text;
        std::function<void(Statement&)> run;
    };
    // Each case spends its time in a different call. In "next" the row with x = 1 comes at once,
    // and the search for another goes on without end because x only grows. In "close" the result
    // is ready immediately and the endless query is the one after it.
    const Case cases[] = {
        {"open", kEndless + QStringLiteral("SELECT count(*) FROM c"), [](Statement& s) { s.open(); }},
        {"execute", kEndless + QStringLiteral("SELECT count(*) FROM c"), [](Statement& s) { s.execute(); }},
        {"next", kEndless + QStringLiteral("SELECT x FROM c WHERE x = 1 OR x < 0"),
         [](Statement& s) {
             s.open();
             EXPECT_EQ(s.field(0).asInt(), 1);
             s.next();
         }},
        {"close", QStringLiteral("SELECT 1;\n") + kEndless + QStringLiteral("SELECT count(*) FROM c"),
         [](Statement& s) {
             s.open();
             s.close();
         }},
        {"write", QStringLiteral("UPDATE t SET v = (") + kEndless + QStringLiteral("SELECT count(*) FROM c)"),
         [](Statement& s) { s.execute(); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Statement s(c);
        s.setText(k.text);
        s.setCommandTimeout(1);
        const auto started = std::chrono::steady_clock::now();
        try {
            k.run(s);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no time-out";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Query timeout expired"));
            EXPECT_EQ(e.sql(), k.text);
            // A time-out ends the statement, not the connection, so callers have no reason to
            // reconnect.
            EXPECT_FALSE(e.connectionFailure());
        }
        // The statement's own second, not the connection's thirty.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_NO_THROW(s.close());  // what the text had left does not run any more
        EXPECT_TRUE(c.isOpen());
        // Runs long enough to show that the expired limit does not also stop the next query on
        // this connection.
        EXPECT_EQ(scalar(c, kBrief), QStringLiteral("200000"));
    }
    // The update that was cut short left nothing behind.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT v FROM t")), QStringLiteral("0"));
}

// A time-out measures one call into the engine: once it has passed, nothing later on the
// connection is cut short by it.
TEST_F(SqliteTest, PassedTimeoutDoesNotInterruptLaterWork) {
    auto c = connect();
    fillNumbers(*c, 3);
    Statement slow(*c);
    slow.setText(QStringLiteral("SELECT n FROM nums ORDER BY n"));
    slow.setCommandTimeout(1);
    slow.open();
    c->begin();
    exec(*c, QStringLiteral("CREATE TABLE copy AS ") + kBrief);
    // Longer than the one-second limit, so a clock started by slow.open() and left running would
    // have expired by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(scalar(*c, kBrief), QStringLiteral("200000"));
    slow.next();
    // The cursor that was opened before all this work is still on its way and simply moves to its
    // second row.
    EXPECT_EQ(slow.field(0).asInt(), 2);
    EXPECT_NO_THROW(c->commit());
    slow.close();

    Statement t(*c);
    t.setText(QStringLiteral("SELECT 1"));
    t.setCommandTimeout(1);
    // The same check for a statement that was executed and not closed: it is still alive while the
    // later insert and commit run.
    t.execute();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    c->begin();
    exec(*c, QStringLiteral("INSERT INTO copy ") + kBrief);
    EXPECT_NO_THROW(c->commit());
    // Each of the two long queries added one row, so none was cut short.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM copy")), QStringLiteral("2"));
}

// A write cut short inside a transaction takes the whole transaction with it (the engine
// rolls it back). Nothing may then run outside it unnoticed, and commit must say so
// instead of letting the caller believe the earlier work was kept.
TEST_F(SqliteTest, TimeoutInsideATransactionIsReportedNotIgnored) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"));
    auto other = connect();
    // Counts on the second connection, which sees only what was really committed.
    const auto rows = [&] { return scalar(*other, QStringLiteral("SELECT count(*) FROM t")).toInt(); };
    // Passes only if the call raises an error that tells of the roll-back; success or a different
    // error fails the test.
    const auto expectRolledBack = [](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "ran as if the transaction were still open";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("rolled back"))) << e.what();
        }
    };
    // Both ways of ending the lost transaction are tried: commit() has to raise, while rollback()
    // has nothing to complain about.
    for (const bool finishWithCommit : {true, false}) {
        SCOPED_TRACE(finishWithCommit ? "commit" : "rollback");
        c->begin();
        // The same key is used in both rounds, so this insert would fail in the second one if the
        // first had left its row behind.
        exec(*c, QStringLiteral("INSERT INTO t VALUES (1, 0)"));
        Statement s(*c);
        s.setText(QStringLiteral("UPDATE t SET v = (") + kEndless + QStringLiteral("SELECT count(*) FROM c)"));
        s.setCommandTimeout(1);
        EXPECT_THROW(s.execute(), DbError);
        EXPECT_TRUE(c->inTransaction());  // until the caller ends it
        // With the engine's transaction gone, this insert would take effect on its own and be
        // saved at once, so it has to be refused.
        expectRolledBack([&] { exec(*c, QStringLiteral("INSERT INTO t VALUES (2, 0)")); });
        if (finishWithCommit) expectRolledBack([&] { c->commit(); });
        else c->rollback();
        // Even the commit() that raised ends the transaction, so begin() works again afterwards.
        EXPECT_FALSE(c->inTransaction());
        EXPECT_EQ(rows(), 0);
    }
    c->begin();
    exec(*c, QStringLiteral("INSERT INTO t VALUES (3, 0)"));
    c->commit();
    EXPECT_EQ(rows(), 1);
}

// --- the transaction guard -----------------------------------------------------------

TEST_F(SqliteTest, TransactionGuardRollsBackUnlessCommitted) {
    auto c = connect();
    auto other = connect();
    exec(*c, QStringLiteral("CREATE TABLE x (a INTEGER)"));
    // Looks from the second connection, so rows that are written but not committed do not count.
    const auto count = [&] { return scalar(*other, QStringLiteral("SELECT count(*) FROM x")).toInt(); };

    {
        Transaction t(*c);
        EXPECT_TRUE(t.active());
        EXPECT_TRUE(c->inTransaction());
        // The guard goes out of scope after this with no commit(), and its destructor undoes the
        // insert.
        exec(*c, QStringLiteral("INSERT INTO x VALUES (1)"));
    }
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(count(), 0);

    try {
        Transaction t(*c);
        exec(*c, QStringLiteral("INSERT INTO x VALUES (2)"));
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(count(), 0);

    {
        Transaction t(*c);
        exec(*c, QStringLiteral("INSERT INTO x VALUES (3)"));
        // One level only: a second guard or begin() fails and leaves the first alone.
        EXPECT_THROW(Transaction nested(*c), DbError);
        EXPECT_THROW(c->begin(), DbError);
        EXPECT_TRUE(c->inTransaction());
        t.commit();
        EXPECT_FALSE(t.active());
        // Once committed the guard is finished: a second commit() is an error, while the
        // rollback() below does nothing.
        EXPECT_THROW(t.commit(), DbError);
        t.rollback();  // nothing left to undo
    }
    EXPECT_EQ(count(), 1);

    {
        Transaction t(*c);
        exec(*c, QStringLiteral("INSERT INTO x VALUES (4)"));
        t.rollback();
        EXPECT_FALSE(t.active());
        EXPECT_FALSE(c->inTransaction());
    }
    // Only row 3 was committed; rows 1, 2 and 4 went with their guards.
    EXPECT_EQ(count(), 1);
}

// A commit that fails leaves the guard active, so the work is rolled back, not left open.
TEST_F(SqliteTest, TransactionGuardRollsBackAFailedCommit) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)"));
    {
        Transaction t(*c);
        // No parent has the id 7, but the key is deferred, so the insert passes and the violation
        // comes up only at commit. This is a simple way to get a commit that fails.
        exec(*c, QStringLiteral("INSERT INTO child VALUES (7)"));
        EXPECT_THROW(t.commit(), DbError);
        EXPECT_TRUE(t.active());
    }
    EXPECT_FALSE(c->inTransaction());
    auto other = connect();
    EXPECT_EQ(scalar(*other, QStringLiteral("SELECT count(*) FROM child")), QStringLiteral("0"));
    other->begin();  // no write lock left behind
    other->commit();
}

// --- errors --------------------------------------------------------------------------

TEST_F(SqliteTest, ErrorsCarryTheFailingStatementText) {
    auto c = connect();
    exec(*c, QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY); INSERT INTO k VALUES (1)"));
    struct Case {
        const char* name;
        QString text;
        std::function<void(Statement&)> run;
    };
    // The failures arise at different stages: preparing the text, checking the values, running,
    // and reading fields.
    const Case cases[] = {
        {"unknown table", QStringLiteral("SELECT * FROM no_such_table"), [](Statement& s) { s.open(); }},
        {"syntax in a later piece", QStringLiteral("SELECT 1;\nSELEC 2"), [](Statement& s) { s.execute(); }},
        {"constraint", QStringLiteral("INSERT INTO k VALUES (1)"), [](Statement& s) { s.execute(); }},
        {"missing parameter", QStringLiteral("SELECT * FROM k WHERE id = ?"), [](Statement& s) { s.open(); }},
        {"unknown field", QStringLiteral("SELECT id FROM k"),
         [](Statement& s) {
             s.open();
             s.field(QStringLiteral("nope"));
         }},
        {"past the end", QStringLiteral("SELECT id FROM k WHERE 0"),
         [](Statement& s) {
             s.open();
             s.field(0);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Statement s(*c);
        s.setText(k.text);
        try {
            k.run(s);
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            // The whole text as it was set is expected, also where only its second piece is wrong
            // or where the error comes from reading a field.
            EXPECT_EQ(e.sql(), k.text);
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_FALSE(e.connectionFailure());
        }
        // The table still has its single row and the connection still answers after each failure.
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM k")), QStringLiteral("1"));
    }
}

TEST_F(SqliteTest, OpenThatCannotWorkIsAConnectionFailure) {
    QFile plain(dir_.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a folder");
    plain.close();
    QFile garbage(dir_.filePath(QStringLiteral("garbage.sqlite")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Too long to pass for an empty file, which SQLite would accept as a new database, and without
    // the header that a database starts with.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("a_folder")));

    // Each failure names the file and the cause.
    const struct {
        const char* name;
        QString file;
        QString says;
    } cases[] = {
        {"folder under a file", dir_.filePath(QStringLiteral("plain/sub/db.sqlite")),
         dir_.filePath(QStringLiteral("plain")) + " is not a folder"},
        {"not a database", garbage.fileName(), QStringLiteral("(file is not a database)")},
        {"a folder", dir_.filePath(QStringLiteral("a_folder")), QStringLiteral("it is a folder")},
        {"no file given", QString(), QStringLiteral("No database file is set")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConnectionInfo info = info_;
        info.sqliteFile = k.file;
        Connection c(info);
        try {
            c.open();
            // SQLite itself may put off reading a file until its first use, so a write follows.
            // The failure below is recorded only if both the opening and the write succeed.
            Statement s(c);
            s.setText(QStringLiteral("CREATE TABLE t (a)"));
            s.execute();
            ADD_FAILURE() << "a database opened and was written";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.connectionFailure()) << e.what();
            // The failure belongs to the connection, so there is no statement text to report.
            EXPECT_TRUE(e.sql().isEmpty()) << e.what();
            // With no file set there is no path to name, and the message starts differently.
            if (!k.file.isEmpty()) {
                EXPECT_TRUE(e.message().startsWith("Cannot open the database file " + k.file)) << e.what();
            }
            EXPECT_TRUE(e.message().contains(k.says)) << e.what();
        }
        EXPECT_FALSE(c.isOpen());
    }
}

// --- threads -------------------------------------------------------------------------

TEST_F(SqliteTest, ConnectionRefusesUseOnAnotherThread) {
    Connection c(info_);
    const auto elsewhere = [](const std::function<void()>& f) {
        // get() waits for the other thread and raises its exception again here, where EXPECT_THROW
        // can see it.
        std::async(std::launch::async, f).get();
    };
    // Refused before the first open() too, so a connection belongs to the thread that constructed
    // it and not to the one that opens it.
    EXPECT_THROW(elsewhere([&] { c.open(); }), std::logic_error);
    EXPECT_FALSE(c.isOpen());
    c.open();
    exec(c, QStringLiteral("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)"));
    Statement s(c);
    s.setText(QStringLiteral("SELECT a FROM t ORDER BY a"));
    EXPECT_THROW(elsewhere([&] { s.open(); }), std::logic_error);
    EXPECT_THROW(elsewhere([&] { exec(c, QStringLiteral("INSERT INTO t VALUES (3)")); }), std::logic_error);
    EXPECT_THROW(elsewhere([&] { c.begin(); }), std::logic_error);
    // The refusal comes before anything is changed: the transaction did not start.
    EXPECT_FALSE(c.inTransaction());

    s.open();
    EXPECT_THROW(elsewhere([&] { s.next(); }), std::logic_error);
    EXPECT_THROW(elsewhere([&] { s.close(); }), std::logic_error);
    EXPECT_EQ(s.field(0).asInt(), 1);  // untouched by the refused calls
    s.next();
    EXPECT_EQ(s.field(0).asInt(), 2);
    s.close();

    c.begin();
    EXPECT_THROW(elsewhere([&] { c.commit(); }), std::logic_error);
    EXPECT_THROW(elsewhere([&] { c.rollback(); }), std::logic_error);
    // The refused commit() and rollback() left the transaction open for its own thread to finish.
    EXPECT_TRUE(c.inTransaction());
    exec(c, QStringLiteral("INSERT INTO t VALUES (3)"));
    c.commit();
    // Two rows from the set-up and one from the owning thread; the insert tried on the other
    // thread is not among them.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("3"));
}

TEST(DateTimeText, Parse) {
    const QDateTime dt(QDate(2023, 12, 1), QTime(7, 8, 9));
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01 07:08:09")), dt);
    // The T of ISO 8601 is accepted as well as the blank, and a fraction of zeros is allowed.
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01T07:08:09")), dt);
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01 07:08:09.000")), dt);
    EXPECT_EQ(parseSqliteDateTime(QStringLiteral("2023-12-01")), QDateTime(QDate(2023, 12, 1), QTime(0, 0)));
    // Day-first order, month 13 and hour 25 are turned down; an impossible value is not carried
    // over into the next year or day.
    for (const char* bad : {"", "01.12.2023", "2023-13-01 00:00:00", "2023-12-01 25:00:00", "x"})
        EXPECT_FALSE(parseSqliteDateTime(QString::fromLatin1(bad)).isValid()) << bad;
}

// A port nobody listens on: bound once to learn a free number, then released.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose a free port.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // In and out: holds the size of the buffer before the call and the size of the address after
    // it. The call puts the chosen port into addr.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is kept in network byte order and has to be turned into the host's.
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
    // Set before open(), since it limits the login attempt made there.
    c.setLoginTimeout(3);
    try {
        c.open();
        FAIL() << "opened a connection to a closed port";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_TRUE(e.connectionFailure());
        EXPECT_TRUE(e.sql().isEmpty());
        // The driver itself was found: the failure is the connection, not the set-up.
        EXPECT_FALSE(e.message().contains(QStringLiteral("not found"), Qt::CaseInsensitive)) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("not loaded"), Qt::CaseInsensitive)) << e.what();
        // The driver's name tag must have been removed from the text shown to the user.
        EXPECT_FALSE(e.message().contains(QStringLiteral("[FreeTDS]"))) << e.what();
        // Printed on a normal run as well, so the wording can be read by a person; the checks
        // above cover only parts of it.
        std::cerr << "[ message    ] " << e.what() << '\n';
    }
    EXPECT_FALSE(c.isOpen());
    // A connection that did not open refuses a transaction with a DbError.
    EXPECT_THROW(c.begin(), DbError);
}

}  // namespace
