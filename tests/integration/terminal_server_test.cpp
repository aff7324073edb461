// The real zldrserver binary in a temporary home folder, spoken to over loopback.

#include "schema/worker.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <thread>
#include <vector>

using namespace zldr::test;

namespace {

// The whole answer, opening and closing tag on one line; the same text is expected in the reply
// and in the log.
const QString kUnavailable = QString::fromUtf8("<END_GETNEWPACK>SQL Server недоступен</END_GETNEWPACK>");

TEST(ServerLifecycle, StartsServesAndStopsOnSigterm) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine(QString::fromUtf8("TCPServer ZELDAR service ОТКРЫТ"))) << server.logText().toStdString();
    // The log is copied only after the end marker is there, so the order checks below do not race
    // with a server still writing the block.
    ASSERT_TRUE(server.waitForLogLine("END_Test_Connect")) << server.logText().toStdString();
    const QStringList log = server.logLines();
    EXPECT_EQ(log.value(0), QString::fromUtf8("ZELDAR service СОЗДАН"));
    const qsizetype begin = log.indexOf("BEGIN_Test_Connect");
    // indexOf gives -1 for a missing line. Without this check a missing BEGIN would go unnoticed,
    // as any YES is above -1; a missing YES fails the next comparison by itself.
    ASSERT_GE(begin, 0);
    EXPECT_GT(log.indexOf("YES"), begin);
    EXPECT_GT(log.indexOf("END_Test_Connect"), log.indexOf("YES"));

    ASSERT_TRUE(server.waitListening());
    TerminalClient client(server.port());
    EXPECT_EQ(client.exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));

    // An exchange still waiting for its command line does not hold the stop up.
    TerminalClient idle(server.port());
    // Reading the greeting makes sure the server has taken this connection before the signal
    // arrives; otherwise the stop might never meet it.
    ASSERT_EQ(idle.readLine(), QString("ZELDAR"));

    EXPECT_EQ(server.terminate(), std::optional<int>(0));
    EXPECT_TRUE(idle.closedByServer());
    // The process has ended, so both reads of the log see the same lines.
    EXPECT_EQ(server.logLines().value(server.logLines().size() - 1), QString::fromUtf8("ZELDAR service ЗАКРЫТ"));
}

TEST(ServerWithoutDatabase, DatabaseCommandsAnswerUnavailable) {
    ServerProcess::Options options;
    options.databaseUnavailable = true;
    ServerProcess server(options);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening());
    // The counterpart of YES: the connection check has failed by now, so the command below meets a
    // database known to be unavailable and not one still being tried.
    ASSERT_TRUE(server.waitForLogLine("NO")) << server.logText().toStdString();

    TerminalClient client(server.port());
    // Answered without waiting for a request line.
    EXPECT_EQ(client.exchange("GETNEWPACK_357"), QStringList({"ZELDAR", kUnavailable}));
    EXPECT_TRUE(server.waitForLogLine(kUnavailable));
    // The exchange itself still answers.
    TerminalClient test(server.port());
    // With the database reachable this command adds the device's text to its answer, as the stop
    // tests expect; here it falls back to the plain form.
    EXPECT_EQ(test.exchange("TESTCONNECTION_DEVPRF_357"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

// The schema worker waits on a database another process holds locked (each of its
// statements for up to the busy time-out, a first cycle for minutes): a stop does not
// wait for its cycle. The statement in flight ends, nothing more is sent, the process
// ends by itself with status 0.
TEST(ServerLifecycle, StopDoesNotWaitForTheSchemaWorkersCycle) {
    // The object already has its home folder before start, which lets the test create and lock the
    // database file first.
    ServerProcess server;
    ASSERT_TRUE(QDir().mkpath(server.home() + "/DB"));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(server.home() + "/DB/TSD_DEPOT.sqlite").constData(), &holder), SQLITE_OK);
    // The journal mode is set first because it cannot change to WAL inside a transaction. BEGIN
    // IMMEDIATE takes the write lock at once, and the table left uncommitted keeps it: other
    // connections can still read, but their writes wait.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; CREATE TABLE HELD (X)", nullptr, nullptr, nullptr),
              SQLITE_OK);

    ASSERT_TRUE(server.start());
    // Ensures that the worker has got as far as creating the schema, the part that needs the lock.
    // A signal sent earlier could stop the server before it had anything to wait for.
    ASSERT_TRUE(server.waitForLogLine(QString::fromUtf8(zldr::schema::kCreatingSchemaText))) << server.logText().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a write of the worker now waits for the lock
    EXPECT_EQ(server.terminate(std::chrono::seconds(60)), std::optional<int>(0)) << server.logText().toStdString();
    const QStringList log = server.logLines();
    EXPECT_EQ(log.value(log.size() - 1), QString::fromUtf8("ZELDAR service ЗАКРЫТ"));
    EXPECT_FALSE(log.contains("END_Test_Connect")) << "the cycle was cut off";
    // The lock is held until here, after the server has ended, so the worker cannot have finished
    // by getting it. Closing rolls the open transaction back.
    sqlite3_close(holder);
}

// One server for the protocol cases below.
class RunningServer : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. A failure is only remembered here, and SetUp
    // then reports it with the server's log in each test. Waiting for YES means that database
    // commands can be answered from the first test on.
    static void SetUpTestSuite() {
        server_ = std::make_unique<ServerProcess>();
        if (!server_->start() || !server_->waitListening() || !server_->waitForLogLine("YES")) {
            failedStart_ = true;
        }
    }
    static void TearDownTestSuite() {
        if (server_) server_->terminate();
        server_.reset();
    }
    void SetUp() override {
        ASSERT_FALSE(failedStart_) << server_->logText().toStdString();
        ASSERT_TRUE(server_->running());
    }
    // Checked after each test as well, so a server that dies is charged to the test it died in and
    // not to the next one.
    void TearDown() override { EXPECT_TRUE(server_->running()); }

    // Opens a new connection for each call, so the answer starts with the greeting and no state is
    // carried over from an earlier command.
    static QStringList exchange(const QString& command, const QStringList& requests = {}) {
        TerminalClient client(server_->port());
        return client.exchange(command, requests);
    }

    // Static because googletest builds a new fixture object for each test, while the server has to
    // outlive them all.
    static std::unique_ptr<ServerProcess> server_;
    static bool failedStart_;
};

std::unique_ptr<ServerProcess> RunningServer::server_;
bool RunningServer::failedStart_ = false;

TEST_F(RunningServer, TestConnectionInAnyCaseAndUnknownCommands) {
    EXPECT_EQ(exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_EQ(exchange("testconnection"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    // A device number after the command changes nothing in the answer.
    EXPECT_EQ(exchange("TESTCONNECTION_357"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    // An unknown command gets no error text: the greeting is all the terminal ever reads.
    for (const char* unknown : {"HELLO", "UNITS", "PACK", "GOODS_GROUP", "ТЕСТ"})
        EXPECT_EQ(exchange(QString::fromUtf8(unknown)), QStringList({"ZELDAR"})) << unknown;
}

TEST_F(RunningServer, DatabaseCommandIsReadyOnceTheDatabaseIs) {
    TerminalClient client(server_->port());
    ASSERT_EQ(client.readLine(), QString("ZELDAR"));
    client.sendLine("GETNEWPACK_357");
    EXPECT_EQ(client.readLine(), QString("<READY_GETNEWPACK>"));
    // Both directions are logged, the terminal's command and the server's answer.
    EXPECT_TRUE(server_->waitForLogLine("GETNEWPACK_357"));
    EXPECT_TRUE(server_->waitForLogLine("<READY_GETNEWPACK>"));
}

TEST_F(RunningServer, TwoHundredSimultaneousConnections) {
    std::vector<TerminalClient> clients(200);
    for (auto& c : clients) {
        ASSERT_TRUE(c.connectTo(server_->port()));
        // Each client is greeted before the next one connects and none has sent a command yet, so
        // all 200 connections are open together when the loop ends.
        ASSERT_EQ(c.readLine(), QString("ZELDAR"));
    }
    for (auto& c : clients) ASSERT_TRUE(c.sendLine("TESTCONNECTION"));
    int answered = 0;
    for (auto& c : clients) {
        // A client counts only if it got the right answer and the server then closed the
        // connection.
        if (c.readLine() == QString("TESTCONNECTION") && c.closedByServer()) ++answered;
    }
    EXPECT_EQ(answered, 200);
}

TEST_F(RunningServer, BadInputEndsOnlyItsOwnConnection) {
    // Opened first, answered last: it must survive everything in between.
    TerminalClient bystander(server_->port());
    ASSERT_EQ(bystander.readLine(), QString("ZELDAR"));

    TerminalClient longLine(server_->port());
    ASSERT_EQ(longLine.readLine(), QString("ZELDAR"));
    // The line is properly ended, so it is its length that gets it refused: the connection closes
    // with nothing sent after the greeting.
    longLine.sendRaw(std::string(20000, 'A') + "\r\n");
    EXPECT_EQ(longLine.readToClose(), "");

    TerminalClient notUtf8(server_->port());
    ASSERT_EQ(notUtf8.readLine(), QString("ZELDAR"));
    // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte character that "(" cannot
    // complete. The bracket also ends the hex escape, which would otherwise swallow the C of
    // CONNECTION.
    notUtf8.sendRaw("TEST\xff\xfe\xc3(CONNECTION\r\n");
    EXPECT_EQ(notUtf8.readToClose(), "");

    {
        TerminalClient gone(server_->port());
        ASSERT_EQ(gone.readLine(), QString("ZELDAR"));
        gone.sendLine("GETNEWPACK_1");
        // Waiting for the ready line puts the disconnect inside a running command, which is what
        // makes the server log a rollback.
        ASSERT_EQ(gone.readLine(), QString("<READY_GETNEWPACK>"));
    }  // disconnects in the middle of the command
    // The carriage return and the 21 spaces after the closing tag belong to the expected text.
    ASSERT_TRUE(server_->waitForLogLine(QString("<ROLLBACK_GETNEWPACK>Connection Closed Gracefully.</ROLLBACK_GETNEWPACK>") +
                                        '\r' + QString(21, ' ')))
        << server_->logText().toStdString();

    bystander.sendLine("TESTCONNECTION");
    EXPECT_EQ(bystander.readLine(), QString("TESTCONNECTION"));
    EXPECT_EQ(exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
}

}  // namespace
