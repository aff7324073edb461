// A database that cannot be opened is named: the file, the system's reason and what to
// fix, in the error of open() and as the file's problem until it opens again.

#include "db/database.h"
#include "support/db_support.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace zldr::db;

namespace {

ConnectionInfo sqliteAt(const QString& file) {
    ConnectionInfo info;
    info.engine = Engine::Sqlite;
    info.sqliteFile = file;
    return info;
}

// The server's account may not write the database folder: a new database cannot be made
// there, and an existing one cannot start its write-ahead log beside it.
TEST(OpenFailure, UnwritableFolderIsNamedWithTheFix) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("DB"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(zldr::test::GiveToUnprivileged(dir.path()));
    zldr::test::UnprivilegedFileAccess unprivileged;

    const QString existing = folder + QStringLiteral("/existing.sqlite");
    {
        auto c = dbtest::connect(sqliteAt(existing));
        dbtest::exec(*c, QStringLiteral("CREATE TABLE t (a)"));
    }
    CloseIdleSessions(existing);  // the log folded in and removed with the last session
    ASSERT_FALSE(QFileInfo::exists(existing + QStringLiteral("-wal")));

    const QByteArray folderPath = QFile::encodeName(folder);
    ASSERT_EQ(::chmod(folderPath.constData(), 0555), 0);
    const QString files[] = {existing, folder + QStringLiteral("/new.sqlite")};
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        Connection c(sqliteAt(file));
        try {
            c.open();
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.connectionFailure());
            for (const QString& part : {file, QStringLiteral("the folder %1 is not writable").arg(folder),
                                        QString::fromLocal8Bit(std::strerror(EACCES)),
                                        QStringLiteral("SQLite keeps its write-ahead log")})
                EXPECT_TRUE(e.message().contains(part)) << part.toStdString() << " not in: " << e.what();
            EXPECT_EQ(DatabaseFileProblem(file), e.message());
        }
        EXPECT_FALSE(c.isOpen());
    }
    EXPECT_FALSE(QFileInfo::exists(files[1]));

    // Fixed as the message says: both open, and the problem is gone.
    ASSERT_EQ(::chmod(folderPath.constData(), 0755), 0);
    for (const QString& file : files) {
        auto c = dbtest::connect(sqliteAt(file));
        EXPECT_EQ(dbtest::exec(*c, QStringLiteral("CREATE TABLE IF NOT EXISTS t (a); INSERT INTO t VALUES (1)")), 1);
        EXPECT_EQ(DatabaseFileProblem(file), QString());
    }
}

}  // namespace
