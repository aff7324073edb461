// zldrserver --check-database on the embedded database, as an administrator runs it: the
// demo shop passes, a column the commands read that is gone fails naming it, a database
// that cannot be reached ends with status 2, and no run leaves anything behind in the
// program folder or changes the database file.

#include "support/document_fixture.h"
#include "support/files.h"
#include "support/server_fixture.h"
#include "support/unprivileged.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace zldr::test;

namespace {

// Every file under home with a digest of its bytes. What SQLite does on any read-only
// open is left out: the shared-memory index of the write-ahead log (every reader writes
// to it), and an empty write-ahead log (it holds nothing).
QStringList Snapshot(const QString& home) {
    QStringList files;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(home).relativeFilePath(path);
        if (name.endsWith(QLatin1String("-shm")) || (name.endsWith(QLatin1String("-wal")) && it.fileInfo().size() == 0))
            continue;
        if (it.fileInfo().isDir()) {
            files << name;
            continue;
        }
        files << name + u' ' + QString::fromLatin1(QCryptographicHash::hash(FileBytes(path), QCryptographicHash::Sha256).toHex());
    }
    files.sort();
    return files;
}

void WriteSettings(const QString& home, const QByteArray& lines) {
    ASSERT_TRUE(WriteFileBytes(home + QStringLiteral("/INI/zldrserver.ini"), "[fmMain]\r\n" + lines));
}

void Exec(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The line of the table for item (the table puts two blanks at least after an item).
QString Row(const QString& out, const QString& item) {
    for (const QString& line : out.split(u'\n'))
        if (line.trimmed().startsWith(item + QStringLiteral("  ")) || line.trimmed() == item) return line.simplified();
    return QStringLiteral("<no row %1>").arg(item);
}

// The check as an account that may read the database but not write it: "nobody" when the
// tests run as root, else this account with the write bits taken away.
BinaryRun CheckAsReader(const QString& home) {
    QProcess p;
    const passwd* nobody = UnprivilegedAccount();
    if (nobody)
        p.setChildProcessModifier([nobody] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(99);
        });
    p.start(QStringLiteral(ZLDR_SERVER_BINARY), {QStringLiteral("--home"), home, QStringLiteral("--check-database")});
    BinaryRun r;
    if (!p.waitForFinished(120000)) return r;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

class CheckDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_EQ(RunBinary({QStringLiteral("--home"), home_.path(), QStringLiteral("--demo-data")}).code, 0);
        file_ = home_.filePath(QStringLiteral("DB/TSD_DEPOT.sqlite"));
    }
    BinaryRun check() { return RunBinary({QStringLiteral("--home"), home_.path(), QStringLiteral("--check-database")}); }

    QTemporaryDir home_;
    QString file_;
};

}  // namespace

TEST_F(CheckDatabase, TheDemoShopPassesAndNothingInTheFolderChanges) {
    const QStringList before = Snapshot(home_.path());
    const BinaryRun run = check();
    const std::string out = run.out.toStdString();
    EXPECT_EQ(run.code, 0) << out << run.err.toStdString();

    for (const char* section : {"\nServer\n", "\nRights\n", "\nSchema: the next cycle\n", "\nStatements\n"})
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(section))) << section << "\n" << out;
    EXPECT_TRUE(Row(run.out, QStringLiteral("engine")).startsWith(QStringLiteral("engine ok SQLite 3."))) << out;
    EXPECT_EQ(Row(run.out, QStringLiteral("19 Table WAREHOUSE")), QStringLiteral("19 Table WAREHOUSE ok present")) << out;
    EXPECT_EQ(Row(run.out, QStringLiteral("document status / insert header")), QStringLiteral("document status / insert header ok"));
    EXPECT_EQ(Row(run.out, QStringLiteral("completion upload / line insert")), QStringLiteral("completion upload / line insert ok"));
    EXPECT_FALSE(run.out.contains(QStringLiteral("FAILED"))) << out;
    const QString summary = run.out.trimmed().split(u'\n').last();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Summary: "))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral(" 0 failed,"))) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("exit status 0"))) << summary.toStdString();

    // No settings, log, scripts, version file or machine key; the database file and its
    // write-ahead log byte for byte as they were.
    EXPECT_EQ(Snapshot(home_.path()), before);
}

// A connection that could write would put the file into WAL mode, as every connection of
// the server does: the check leaves it as it is.
TEST_F(CheckDatabase, ADatabaseInRollbackJournalModeStaysInIt) {
    Exec(file_, "PRAGMA journal_mode=DELETE");
    const QStringList before = Snapshot(home_.path());
    const BinaryRun run = check();
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
    EXPECT_TRUE(Row(run.out, QStringLiteral("database")).contains(QStringLiteral("journal mode delete"))) << run.out.toStdString();
    EXPECT_EQ(Snapshot(home_.path()), before);
}

TEST_F(CheckDatabase, AColumnTheCommandsReadThatIsGoneFailsByName) {
    Exec(file_, "ALTER TABLE DOC_HEADER DROP COLUMN CAR_NUM");
    const QStringList before = Snapshot(home_.path());
    const BinaryRun run = check();
    const std::string out = run.out.toStdString();
    EXPECT_EQ(run.code, 1) << out;
    // A query and a change alike, each with the engine's message.
    EXPECT_EQ(Row(run.out, QStringLiteral("catalogue download / NEW_DOC_HEADER_IN headers")),
              QStringLiteral("catalogue download / NEW_DOC_HEADER_IN headers FAILED no such column: h.CAR_NUM"))
        << out;
    EXPECT_EQ(Row(run.out, QStringLiteral("document status / insert header")),
              QStringLiteral("document status / insert header FAILED table DOC_HEADER has no column named CAR_NUM"))
        << out;
    // The schema worker adds no column to the embedded database's tables: it says so.
    EXPECT_TRUE(Row(run.out, QStringLiteral("17 DOC_HEADER CAR_NUM")).startsWith(QStringLiteral("17 DOC_HEADER CAR_NUM warning no such column: CAR_NUM")))
        << out;
    EXPECT_TRUE(run.out.trimmed().endsWith(QStringLiteral("exit status 1"))) << out;
    EXPECT_EQ(Snapshot(home_.path()), before);
}

TEST_F(CheckDatabase, AMissingTableIsCreatedByTheNextCycle) {
    Exec(file_, "DROP TABLE DOC_DSCRN");
    const BinaryRun run = check();
    const std::string out = run.out.toStdString();
    EXPECT_EQ(run.code, 1) << out;
    EXPECT_TRUE(Row(run.out, QStringLiteral("11b Table DOC_DSCRN")).startsWith(QStringLiteral("11b Table DOC_DSCRN pending would run")))
        << out;
    EXPECT_TRUE(run.out.contains(QStringLiteral("CREATE TABLE DOC_DSCRN"))) << out;
    EXPECT_EQ(Row(run.out, QStringLiteral("catalogue download / document descriptions")),
              QStringLiteral("catalogue download / document descriptions FAILED no such table: DOC_DSCRN"))
        << out;
}

// An account that may only read gets the whole check, and failed rights: with the
// write-ahead log the server left, and with a database whose log was folded into it.
TEST_F(CheckDatabase, AnAccountThatMayOnlyReadIsToldItCannotWrite) {
    const QString folder = QFileInfo(file_).absolutePath();
    for (const bool folded : {false, true}) {
        SCOPED_TRACE(folded ? "log folded into the file" : "with the write-ahead log");
        if (folded) Exec(file_, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_EQ(QFileInfo::exists(file_ + QStringLiteral("-wal")), !folded);
        const auto readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const auto exe = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(home_.path(), readOnly | exe | QFile::WriteOwner));
        for (const QString& f : QDir(folder).entryList(QDir::Files)) ASSERT_TRUE(QFile::setPermissions(folder + u'/' + f, readOnly));
        ASSERT_TRUE(QFile::setPermissions(folder, readOnly | exe));
        const QStringList before = Snapshot(home_.path());

        const BinaryRun run = CheckAsReader(home_.path());
        const std::string out = run.out.toStdString();
        EXPECT_EQ(run.code, 1) << out << run.err.toStdString();
        EXPECT_TRUE(Row(run.out, QStringLiteral("database file writable")).contains(QStringLiteral("FAILED"))) << out;
        EXPECT_TRUE(Row(run.out, QStringLiteral("DB folder writable")).contains(QStringLiteral("FAILED"))) << out;
        EXPECT_EQ(Row(run.out, QStringLiteral("19 Table WAREHOUSE")), QStringLiteral("19 Table WAREHOUSE ok present")) << out;
        EXPECT_EQ(Row(run.out, QStringLiteral("document status / insert header")),
                  QStringLiteral("document status / insert header ok"))
            << out;
        EXPECT_TRUE(run.out.contains(QStringLiteral(" 2 failed,")) || run.out.contains(QStringLiteral(" 4 failed,"))) << out;

        ASSERT_TRUE(QFile::setPermissions(folder, readOnly | exe | QFile::WriteOwner));
        for (const QString& f : QDir(folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::setPermissions(folder + u'/' + f, readOnly | QFile::WriteOwner));
        EXPECT_EQ(Snapshot(home_.path()), before);
    }
}

// While the server runs on the database, the check reads what is committed and the server
// goes on answering terminals.
TEST(CheckDatabaseWhileServing, TheRunningServerAndTheCheckShareTheDatabase) {
    DocumentServer server(DemoShop());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const BinaryRun run = RunBinary({QStringLiteral("--home"), server.process().home(), QStringLiteral("--check-database")});
    EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(Row(run.out, QStringLiteral("19 Table WAREHOUSE")), QStringLiteral("19 Table WAREHOUSE ok present")) << run.out.toStdString();
    const QStringList poll = server.exchange(QStringLiteral("GETNEWDOC_DEVPRF_357"), {QStringLiteral("<STATUSNULL>")});
    EXPECT_EQ(poll.value(1), QStringLiteral("GETNEWDOC_ТДАА")) << poll.join('\n').toStdString();
}

// Status 2 when there is nothing to connect to; nothing is made on the way.
TEST(CheckDatabaseUnreachable, EndsWithStatusTwoAndMakesNothing) {
    QTemporaryDir noFile;
    const BinaryRun missing = RunBinary({QStringLiteral("--home"), noFile.path(), QStringLiteral("--check-database")});
    EXPECT_EQ(missing.code, 2) << missing.out.toStdString();
    EXPECT_TRUE(missing.out.contains(QStringLiteral("Could not connect: there is no database file ") + noFile.path() +
                                     QStringLiteral("/DB/TSD_DEPOT.sqlite")))
        << missing.out.toStdString();
    EXPECT_TRUE(Snapshot(noFile.path()).isEmpty()) << Snapshot(noFile.path()).join(u'\n').toStdString();

    // A SQL Server that refuses the connection, with a password protected under a machine
    // key this folder does not have: the key is not made to open it.
    QTemporaryDir mssql;
    WriteSettings(mssql.path(), "DRIVER=MSSQL\r\nHOST=127.0.0.1,1\r\nDATABASE=TSD_DEPOT\r\nUSER=zldr\r\n"
                                "PASSWORD=ZPROT1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
    const QStringList before = Snapshot(mssql.path());
    const BinaryRun refused = RunBinary({QStringLiteral("--home"), mssql.path(), QStringLiteral("--check-database")});
    EXPECT_EQ(refused.code, 2) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.startsWith(QStringLiteral("Database check: SQL Server 127.0.0.1,1, database TSD_DEPOT, login zldr")))
        << refused.out.toStdString();
    EXPECT_TRUE(Row(refused.out, QStringLiteral("password")).contains(QStringLiteral("no machine key"))) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("Could not connect: "))) << refused.out.toStdString();
    EXPECT_EQ(Snapshot(mssql.path()), before);

    QTemporaryDir badDriver;
    WriteSettings(badDriver.path(), "DRIVER=ORACLE\r\n");
    const BinaryRun bad = RunBinary({QStringLiteral("--home"), badDriver.path(), QStringLiteral("--check-database")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("DRIVER=ORACLE"))) << bad.err.toStdString();
}
