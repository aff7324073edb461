// The real server's embedded database as an administrator copies it: after a clean stop
// the file alone is complete, and --backup takes a copy while the server runs.

#include "support/server_fixture.h"

#include "db/database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

// The tables of a database file opened on its own; empty when it cannot be read.
QStringList tablesOf(const QString& file) {
    zldr::db::ConnectionInfo info;
    info.sqliteFile = file;
    QStringList names;
    try {
        zldr::db::Connection c(info);
        c.open();
        zldr::db::Statement s(c);
        s.setText("SELECT name FROM sqlite_master WHERE type = 'table'");
        for (s.open(); !s.atEnd(); s.next()) names << s.field(0).asText();
    } catch (const std::exception&) {
    }
    return names;
}

TEST(EmbeddedDatabase, CleanStopLeavesEverythingInTheDatabaseFile) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine("END_Test_Connect")) << server.logText().toStdString();
    ASSERT_EQ(server.terminate(), std::optional<int>(0));

    // Only the .sqlite file, as someone copying "the database" takes it.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath("TSD_DEPOT.sqlite");
    ASSERT_TRUE(QFile::copy(server.home() + "/DB/TSD_DEPOT.sqlite", copy));
    const QStringList tables = tablesOf(copy);
    for (const char* table : {"GOODS", "BARCODES", "DOC_HEADER", "DOC_LINE"})
        EXPECT_TRUE(tables.contains(table)) << table << ": " << tables.join(' ').toStdString();
    EXPECT_FALSE(server.logText().contains(QString::fromUtf8("Журнал базы данных не перенесён")));
}

TEST(EmbeddedDatabase, BackupWhileTheServerRuns) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine("END_Test_Connect")) << server.logText().toStdString();

    QTemporaryDir target;
    const QString file = target.filePath("backup.sqlite");
    const BinaryRun r = RunBinary({"--home", server.home(), "--backup", file});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("copied to " + file)) << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(file + "-wal"));
    EXPECT_TRUE(tablesOf(file).contains("DOC_HEADER")) << tablesOf(file).join(' ').toStdString();

    // The server went on serving meanwhile, and a backup is no start of a server: its log
    // has no second start.
    ASSERT_TRUE(server.waitListening());
    TerminalClient terminal(server.port());
    EXPECT_EQ(terminal.exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_EQ(server.logLines().count(QString::fromUtf8("ZELDAR service СОЗДАН")), 1);
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

TEST(EmbeddedDatabase, BackupErrorsAreClear) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("mssql/INI"));
    QFile ini(dir.filePath("mssql/INI/zldrserver.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[fmMain]\r\nDRIVER=MSSQL\r\n");
    ini.close();
    struct Case {
        QStringList args;
        int code;
        QString says;
    };
    const Case cases[] = {
        {{"--home", dir.filePath("fresh"), "--backup"}, 2, "--backup needs the name of the file"},
        {{"--home", dir.filePath("fresh"), "--backup", dir.filePath("b.sqlite")}, 1, "no such database file"},
        {{"--home", dir.filePath("mssql"), "--backup", dir.filePath("b.sqlite")}, 1, "SQL Server"},
    };
    for (const Case& c : cases) {
        const BinaryRun r = RunBinary(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("b.sqlite")));
}

}  // namespace
