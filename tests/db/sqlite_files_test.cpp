// The embedded database as a file: what a copy of it holds after the checkpoint, and the
// online backup.

#include "db/database.h"
#include "support/db_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace zldr::db;
using dbtest::exec;
using dbtest::scalar;

namespace {

class SqliteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath("TSD_DEPOT.sqlite");
    }

    std::unique_ptr<Connection> connect(const QString& file) {
        ConnectionInfo info;
        info.engine = Engine::Sqlite;
        info.sqliteFile = file;
        auto c = std::make_unique<Connection>(info);
        c->open();
        return c;
    }

    // Rows of t in a copy of the database file alone, as someone copying it would get;
    // -1 when the copy has no such table.
    int rowsInCopyOf(const QString& file) {
        const QString copy = dir_.filePath(QStringLiteral("copy%1/db.sqlite").arg(++copies_));
        QDir().mkpath(QFileInfo(copy).absolutePath());
        if (!QFile::copy(file, copy)) return -2;
        auto c = connect(copy);
        Statement s(*c);
        s.setText("SELECT count(*) FROM sqlite_master WHERE name = 't'");
        s.open();
        if (s.field(0).asInt() == 0) return -1;
        s.close();
        s.setText("SELECT count(*) FROM t");
        s.open();
        return int(s.field(0).asInt());
    }

    QTemporaryDir dir_;
    QString file_;
    int copies_ = 0;
};

TEST_F(SqliteFiles, CheckpointLeavesEveryCommittedRowInTheFileItself) {
    // One connection stays open for good, as the schema worker's does; another goes back
    // to the pool.
    auto worker = connect(file_);
    exec(*worker, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    exec(*worker, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                  "INSERT INTO t (v) SELECT 'row ' || i FROM n");
    {
        auto command = connect(file_);
        exec(*command, "INSERT INTO t (v) VALUES ('last')");
    }
    // What the administrator ran into: the rows are in the -wal file only.
    EXPECT_EQ(rowsInCopyOf(file_), -1);

    const zldr::Status checkpoint = CheckpointDatabaseFile(file_);
    EXPECT_TRUE(checkpoint.isOk()) << checkpoint.message().toStdString();
    EXPECT_EQ(QFileInfo(file_ + "-wal").size(), 0);
    EXPECT_EQ(rowsInCopyOf(file_), 501);

    // The open connection goes on working.
    exec(*worker, "INSERT INTO t (v) VALUES ('after')");

    // Nothing to do for a database that was never created.
    EXPECT_TRUE(CheckpointDatabaseFile(dir_.filePath("none.sqlite")).isOk());
    EXPECT_FALSE(QFile::exists(dir_.filePath("none.sqlite")));
}

// Another file put in place of the database while the server ran does not get the
// opened file's log folded into it at the stop.
TEST_F(SqliteFiles, CheckpointLeavesAFileThatReplacedTheDatabaseAlone) {
    {
        auto c = connect(file_);
        exec(*c, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        exec(*c, "INSERT INTO t (v) VALUES ('in the log')");
    }
    ASSERT_TRUE(QFileInfo(file_ + "-wal").size() > 0);
    const QString other = dir_.filePath("other/TSD_DEPOT.sqlite");
    {
        auto c = connect(other);
        exec(*c, "PRAGMA journal_mode=DELETE");
        exec(*c, "CREATE TABLE restored (a)");
    }
    CloseIdleSessions(other);
    ASSERT_TRUE(QFile::rename(file_, dir_.filePath("aside.sqlite")));
    ASSERT_TRUE(QFile::rename(other, file_));
    const QByteArray replacement = [&] {
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const zldr::Status checkpoint = CheckpointDatabaseFile(file_);
    EXPECT_FALSE(checkpoint.isOk());
    EXPECT_TRUE(checkpoint.message().contains("was replaced by another file")) << checkpoint.message().toStdString();
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), replacement);
}

TEST_F(SqliteFiles, BackupCopiesWhatIsCommittedWhileAWriterWorks) {
    auto c = connect(file_);
    exec(*c, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    exec(*c, "INSERT INTO t (v) VALUES ('a'), ('b'), ('c')");
    const QString target = dir_.filePath("backup/copy.sqlite");
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));  // an older copy is replaced
    old.write("an old copy");
    old.close();

    // A command is in the middle of its transaction.
    c->begin();
    exec(*c, "INSERT INTO t (v) VALUES ('uncommitted')");
    const zldr::Status backup = BackupDatabaseFile(file_, target);
    EXPECT_TRUE(backup.isOk()) << backup.message().toStdString();
    c->rollback();

    // The copy stands alone: no log file of its own, nothing left aside.
    EXPECT_FALSE(QFile::exists(target + "-wal"));
    EXPECT_FALSE(QFile::exists(target + ".part"));
    EXPECT_EQ(rowsInCopyOf(target), 3);
    auto copy = connect(target);
    Statement check(*copy);
    check.setText("PRAGMA integrity_check");
    check.open();
    EXPECT_EQ(check.field(0).asText(), "ok");
}

TEST_F(SqliteFiles, BackupErrorsSayWhatIsWrong) {
    connect(file_);
    struct Case {
        QString source, target, says;
    };
    const Case cases[] = {
        {dir_.filePath("none.sqlite"), dir_.filePath("b.sqlite"), "no such database file"},
        {file_, dir_.filePath("no/such/folder/b.sqlite"), "no such folder"},
        {file_, file_, "cannot replace the database itself"},
    };
    for (const Case& c : cases) {
        const zldr::Status backup = BackupDatabaseFile(c.source, c.target);
        EXPECT_FALSE(backup.isOk());
        EXPECT_TRUE(backup.message().contains(c.says)) << backup.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir_.filePath("b.sqlite")));
}

}  // namespace
