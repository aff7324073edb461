// The real server's embedded database as an administrator copies it: after a clean stop
// the file alone is complete, and --backup takes a copy while the server runs. And as an
// administrator may get it wrong: a folder the server cannot write, the file moved away
// while the server runs.

#include "support/server_fixture.h"

#include "db/database.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace zldr::test;
using namespace std::chrono_literals;

namespace {

const QString kUnavailable = QString::fromUtf8("<END_GETNEWPACK>SQL Server недоступен</END_GETNEWPACK>");

// The body of a GET on the status page, read up to the length the reply announces.
QByteArray HttpGet(int port, const QByteArray& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray all;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] auto sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buf[8192];
        qsizetype want = -1;
        for (ssize_t n; (want < 0 || all.size() < want) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            all.append(buf, n);
            const qsizetype split = all.indexOf("\r\n\r\n");
            if (want < 0 && split >= 0) {
                static const QRegularExpression length(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
                const auto m = length.match(QString::fromLatin1(all.left(split)));
                if (m.hasMatch()) want = split + 4 + m.captured(1).toLongLong();
            }
        }
    }
    ::close(fd);
    const qsizetype split = all.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : all.mid(split + 4);
}

QJsonObject DatabaseStatus(int port) {
    return QJsonDocument::fromJson(HttpGet(port, "/status")).object()["database"].toObject();
}

// Waits until the status page's database figures satisfy ready (the schema worker looks
// every 10 seconds).
bool WaitForDatabaseStatus(int port, const std::function<bool(const QJsonObject&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(DatabaseStatus(port))) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

QString ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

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

// A database folder the server's account cannot write: the reason and the fix reach the
// console at start (once), the log, the status page and /status; terminals get the reply
// they know; once the folder is writable the server goes on by itself.
TEST(EmbeddedDatabase, UnwritableFolderIsNamedEverywhere) {
    const int statusPort = FreePort();
    ServerProcess::Options options;
    options.unprivileged = true;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort)};
    ServerProcess server(options);
    const QString folder = server.home() + "/DB";
    const QString file = folder + "/TSD_DEPOT.sqlite";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    ASSERT_TRUE(server.start()) << server.logText().toStdString();
    ASSERT_TRUE(server.waitForLogLine("NO")) << server.logText().toStdString();

    const QString named = "Cannot open the database file " + file;
    const QString reason = QStringLiteral("the folder %1 is not writable (%2)").arg(folder, QString::fromLocal8Bit(std::strerror(EACCES)));
    const QString fix = QStringLiteral("SQLite keeps its write-ahead log");
    const QString log = server.logText();
    for (const QString& part : {named, reason, fix}) EXPECT_TRUE(log.contains(part)) << part.toStdString() << "\n" << log.toStdString();
    const QString console = ReadAll(server.home() + "/server.out");
    EXPECT_EQ(console.count(named), 1) << console.toStdString();
    EXPECT_TRUE(console.contains(reason) && console.contains(fix)) << console.toStdString();

    const QJsonObject database = DatabaseStatus(statusPort);
    EXPECT_FALSE(database["reachable"].toBool(true));
    const QString problem = database["problem"].toString();
    for (const QString& part : {named, reason, fix}) EXPECT_TRUE(problem.contains(part)) << problem.toStdString();
    const QString page = QString::fromUtf8(HttpGet(statusPort, "/"));
    EXPECT_TRUE(page.contains("id=\"database-problem\"") && page.contains(named)) << page.toStdString();

    TerminalClient terminal(server.port());
    EXPECT_EQ(terminal.exchange("GETNEWPACK_357"), QStringList({"ZELDAR", kUnavailable}));

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(WaitForDatabaseStatus(statusPort, [](const QJsonObject& d) {
        return d["reachable"].toBool() && d["problem"].isNull();
    })) << server.logText().toStdString();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

// The database file moved away while the server runs: it is not made anew and empty in
// its place; the log and the status page say so, terminals get the unavailable reply, and
// work goes on with the file once it is back.
TEST(EmbeddedDatabase, FileThatWentAwayIsReportedUntilItIsBack) {
    const int statusPort = FreePort();
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort)};
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.logText().toStdString();
    ASSERT_TRUE(server.waitForLogLine("YES")) << server.logText().toStdString();
    ASSERT_TRUE(WaitForDatabaseStatus(statusPort, [](const QJsonObject& d) { return d["reachable"].toBool(); }));

    const QString file = server.home() + "/DB/TSD_DEPOT.sqlite";
    const QString aside = server.home() + "/TSD_DEPOT.sqlite.aside";
    ASSERT_TRUE(QFile::rename(file, aside));
    ASSERT_TRUE(WaitForDatabaseStatus(statusPort, [](const QJsonObject& d) { return !d["reachable"].toBool(true); }))
        << server.logText().toStdString();
    const QString gone = "The database file " + file + " has disappeared";
    EXPECT_TRUE(DatabaseStatus(statusPort)["problem"].toString().startsWith(gone))
        << DatabaseStatus(statusPort)["problem"].toString().toStdString();
    EXPECT_TRUE(server.logText().contains(gone)) << server.logText().toStdString();
    TerminalClient terminal(server.port());
    EXPECT_EQ(terminal.exchange("GETNEWPACK_357"), QStringList({"ZELDAR", kUnavailable}));
    EXPECT_FALSE(QFile::exists(file));

    ASSERT_TRUE(QFile::rename(aside, file));
    EXPECT_TRUE(WaitForDatabaseStatus(statusPort, [](const QJsonObject& d) {
        return d["reachable"].toBool() && d["problem"].isNull();
    })) << server.logText().toStdString();
    // The file that came back takes the new terminal's registration.
    TerminalClient registration(server.port());
    EXPECT_EQ(registration.exchange("TESTCONNECTION_DEVPRF_357").value(1), QString::fromUtf8("TESTCONNECTION_ТДАА"));
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
    EXPECT_TRUE(tablesOf(file).contains("DEV"));
}

}  // namespace
