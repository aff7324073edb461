#include "protocol/exchange.h"

#include "app/service.h"
#include "db/database.h"
#include "handlers/install.h"
#include "host/connection_params.h"
#include "host/paths.h"
#include "protocol/exchange_context.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

using namespace zldr;
using zldr::test::TerminalClient;

namespace {

// The exchange routine behind a real listener on loopback, with a real embedded database
// and the built-in command table, in which a test puts handlers of its own: the rows keep
// their rules, frames and flags. Each test has a table of its own.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        InitPaths(home_.path(), "zldrserver");
        SetConnectionParameters({"", "", "EXCHANGE", ""});
        service_.databaseAvailable = true;
        service_.TCPServer.setPort(0);
        rows_ = BuiltInCommands()->rows();
        install();
        service_.TCPServer.setActive(true);
        port_ = service_.TCPServer.boundPort();
    }

    void TearDown() override { service_.TCPServer.setActive(false); }

    // The row named name gets handler h, and no ready check.
    void plug(const QString& name, Handler h) {
        const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& r) { return r.name == name; });
        ASSERT_NE(row, rows_.end()) << name.toStdString();
        row->handler = std::move(h);
        row->ready = {};
        install();
    }

    void install() {
        ServerState state = service_.exchangeState();
        state.commands = std::make_shared<const CommandTable>(rows_);
        service_.TCPServer.setExecute([state](TerminalConnection& c) { TCPServerExecute(c, state); });
    }

    QStringList exchange(const QString& command, const QStringList& requests = {}) {
        TerminalClient client(port_);
        return client.exchange(command, requests);
    }

    // A database in which the embedded file can never be created.
    void makeDatabaseUnopenable() {
        ASSERT_TRUE(broken_.isValid());
        // Opening for writing creates an ordinary file called DB, which leaves no room for a
        // folder of that name.
        QFile(broken_.filePath("DB")).open(QIODevice::WriteOnly);
        // Redirects the whole process to the broken folder. The next test's SetUp points it back
        // to a fresh one.
        InitPaths(broken_.path(), "zldrserver");
        SetConnectionParameters({"", "", "EXCHANGE", ""});
    }

    // Counts through a connection of its own, so it sees what was committed and not what another
    // connection still holds in a transaction. The tests of rollback and commit depend on that.
    int rows(const QString& table) {
        db::Connection c(*CurrentConnection());
        c.open();
        db::Statement q(c);
        q.setText("select count(*) from " + table);
        q.open();
        return int(q.field(0).asInt());
    }

    QTemporaryDir home_, broken_;
    TServiceZLDRServer service_;
    std::vector<CommandRow> rows_;
    int port_ = 0;
};

TEST_F(ExchangeTest, GreetingAndTestConnection) {
    EXPECT_EQ(exchange("testconnection"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_EQ(exchange("TESTCONNECTION_357"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    // The DEVPRF form is accepted even with nothing after its last underscore.
    EXPECT_EQ(exchange("TESTCONNECTION_DEVPRF_"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    service_.databaseAvailable = false;
    // The connection test is answered the same way with the database marked unavailable.
    EXPECT_EQ(exchange("TESTCONNECTION_DEVPRF_357"), QStringList({"ZELDAR", "TESTCONNECTION"}));
}

TEST_F(ExchangeTest, UnknownCommandGetsOnlyTheGreeting) {
    for (const char* line : {"HELLO", "UNITS", "GOODS_GROUP", "ПРИВЕТ", ""})
        EXPECT_EQ(exchange(QString::fromUtf8(line)), QStringList({"ZELDAR"})) << line;
}

TEST_F(ExchangeTest, CommandLineIsUpperCasedAsciiOnlyAndNormalised) {
    std::mutex m;
    QString seen;
    bool extras = false;
    QString device;
    plug("DOWNLOAD", [&](ExchangeContext& ctx) {
        std::lock_guard lock(m);
        seen = ctx.commandLine;
        extras = ctx.documentExtras;
        device = ctx.deviceId;
    });
    // Latin letters are raised and "1_" is dropped, giving NEW_DOC_HEADER_IN_тд357. Four cuts then
    // leave тд357 as the device id, with its Cyrillic letters still in lower case.
    exchange(QString::fromUtf8("new_doc_header_1_in_тд357"));
    {
        // The inner block releases the mutex before the next exchange. The handler takes the same
        // mutex, so holding it across that call would leave both sides waiting for each other.
        std::lock_guard lock(m);
        EXPECT_EQ(seen, QString::fromUtf8("NEW_DOC_HEADER_IN_тд357"));
        EXPECT_TRUE(extras);
        EXPECT_EQ(device, QString::fromUtf8("тд357"));
    }
    // A four-character prefix still loses the "1_" but does not set the extras flag, so this run
    // must turn the earlier true back to false.
    exchange("abcdNEW_DOC_HEADER_1_OUT_357");
    std::lock_guard lock(m);
    EXPECT_EQ(seen, "ABCDNEW_DOC_HEADER_OUT_357");
    EXPECT_FALSE(extras);
}

TEST_F(ExchangeTest, DatabaseFrameWithoutDatabase) {
    service_.databaseAvailable = false;
    std::atomic<bool> called{false};
    plug("GETNEWPACK", [&](ExchangeContext&) { called = true; });
    // Nothing is read after the command line: the reply comes without a request line.
    EXPECT_EQ(exchange("GETNEWPACK_357"),
              QStringList({"ZELDAR", QString::fromUtf8("<END_GETNEWPACK>SQL Server недоступен</END_GETNEWPACK>")}));
    // GETNEWPACK is tagged with its bare name, while lookups and downloads carry the whole command
    // line, device id included.
    EXPECT_EQ(exchange("GOODS_LOAD_IDN_357"),
              QStringList({"ZELDAR", QString::fromUtf8(
                                         "<END_GOODS_LOAD_IDN_357>SQL Server недоступен</END_GOODS_LOAD_IDN_357>")}));
    EXPECT_EQ(exchange("UNITS_1"),
              QStringList({"ZELDAR", QString::fromUtf8("<END_UNITS_1>SQL Server недоступен</END_UNITS_1>")}));
    EXPECT_FALSE(called);
}

TEST_F(ExchangeTest, DatabaseFrameHandsTheRequestToTheBody) {
    plug("GETNEWPRICEGOODS", [](ExchangeContext& ctx) {
        ctx.writeAndLog("<DEV>" + ctx.deviceId + "</DEV><REQ>" + ctx.requestLine + "</REQ>");
        db::Statement q(ctx.database());
        q.setText("select 12.5 as price, '2024-03-05 14:07:09' as DATE");
        ctx.open(q);
        ctx.writeAndLog(ctx.rowToLine(q));
    });
    EXPECT_EQ(exchange("getnewpricegoods_357", {"<IDN>Молоко</IDN>"}),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEGOODS>", "<DEV>357</DEV><REQ><IDN>Молоко</IDN></REQ>",
                           "<PRICE>12,5</PRICE><DATE>05.03.2024 14:07:09</DATE>"}));
    // Tagged with the whole command line.
    plug("GOODS_LOAD", [](ExchangeContext& ctx) { ctx.write("<REQ>" + ctx.requestLine + "</REQ>"); });
    EXPECT_EQ(exchange("GOODS_LOAD_BARCODES25_357", {"x"}),
              QStringList({"ZELDAR", "<READY_GOODS_LOAD_BARCODES25_357>", "<REQ>x</REQ>"}));
}

TEST_F(ExchangeTest, BodyFailureRollsBackAndAnswersRollback) {
    {
        // The table is created on a separate connection that is closed at the end of the block,
        // before the exchange opens its own.
        db::Connection c(*CurrentConnection());
        c.open();
        db::Statement q(c);
        q.setText("create table T(V text)");
        q.execute();
    }
    plug("GETNEWPACK", [](ExchangeContext& ctx) {
        ctx.database().begin();
        db::Statement q(ctx.database());
        q.setText("insert into T values (?)");
        q.addText(ctx.requestLine);
        ctx.execute(q);
        // The request line picks the outcome. With "fail" the first insert has already succeeded
        // when the second one throws, so zero rows afterwards proves a rollback and not merely a
        // failed insert.
        if (ctx.requestLine == "fail") {
            // The statement object is used again, and the new text has no placeholder, so the
            // value bound for the first insert must go.
            q.clearParameters();
            q.setText("insert into NO_SUCH_TABLE values (1)");
            ctx.execute(q);
        }
    });
    const QStringList failed = exchange("GETNEWPACK_1", {"fail"});
    ASSERT_EQ(failed.size(), 3);
    EXPECT_EQ(failed[1], "<READY_GETNEWPACK>");
    EXPECT_TRUE(failed[2].startsWith("<ROLLBACK_GETNEWPACK>")) << failed[2].toStdString();
    EXPECT_TRUE(failed[2].contains("NO_SUCH_TABLE")) << failed[2].toStdString();
    EXPECT_TRUE(failed[2].endsWith("</ROLLBACK_GETNEWPACK>"));
    EXPECT_EQ(rows("T"), 0);

    // A transaction the body leaves open is committed by the frame.
    EXPECT_EQ(exchange("GETNEWPACK_1", {"keep"}).size(), 2);
    // One row means "keep" was committed although the body never called commit, and that "fail"
    // left nothing behind.
    EXPECT_EQ(rows("T"), 1);
}

// A handler adds to the rollback reply and acts once the transaction is rolled back, while
// its connection is still there (a failed completion marks its document that way).
TEST_F(ExchangeTest, FailureHookAddsToTheReplyAndRunsAfterTheRollback) {
    {
        db::Connection c(*CurrentConnection());
        c.open();
        db::Statement q(c);
        q.setText("create table T(V text)");
        q.execute();
    }
    std::mutex m;
    QString hookError;
    int rowsSeenByHook = -1;
    plug("SETDOCSTATUS", [&](ExchangeContext& ctx) {
        ctx.failureHook().replyDetail = [&ctx](const QString&) { return "\r" + ctx.sqlText; };
        ctx.failureHook().afterRollback = [&](const QString& error) {
            db::Statement count(ctx.database());
            count.setText("select count(*) from T");
            count.open();
            std::lock_guard lock(m);
            hookError = error;
            rowsSeenByHook = int(count.field(0).asInt());
        };
        ctx.database().begin();
        db::Statement q(ctx.database());
        q.setText("insert into T values ('x')");
        ctx.execute(q);
        q.setText("update NO_SUCH_TABLE set V = 1");
        ctx.execute(q);
    });
    const QStringList reply = exchange("SETDOCSTATUS_1", {"<STATUS>1</STATUS>"});
    ASSERT_EQ(reply.size(), 3);
    EXPECT_TRUE(reply[2].startsWith("<ROLLBACK_SETDOCSTATUS>")) << reply[2].toStdString();
    EXPECT_TRUE(reply[2].endsWith("</ROLLBACK_SETDOCSTATUS>\rupdate NO_SUCH_TABLE set V = 1")) << reply[2].toStdString();
    std::lock_guard lock(m);
    EXPECT_TRUE(hookError.contains("NO_SUCH_TABLE")) << hookError.toStdString();
    EXPECT_EQ(rowsSeenByHook, 0);
    EXPECT_EQ(rows("T"), 0);
}

// The shelf-life list waits long for its database function.
TEST_F(ExchangeTest, ConnectionOptionsOfARowReachItsConnection) {
    std::atomic<int> seen{0};
    plug("GETGOODS_LIFE", [&](ExchangeContext& ctx) { seen = ctx.database().commandTimeout(); });
    plug("GETNEWPACK", [&](ExchangeContext& ctx) { seen = ctx.database().commandTimeout(); });
    exchange("GETGOODS_LIFE_357", {""});
    EXPECT_EQ(seen, 5000);
    exchange("GETNEWPACK_357", {""});
    EXPECT_EQ(seen, 30);
}

TEST_F(ExchangeTest, ShelfLifeErrorTextLosesItsLineBreaks) {
    // The error text contains a CR LF. GETGOODS_LIFE removes it and sends "firstsecond" on one
    // line, while SETPRINTLIFE passes it on, so the client reads that reply as two lines.
    auto failing = [](ExchangeContext&) { throw db::DbError("first\r\nsecond"); };
    plug("GETGOODS_LIFE", failing);
    plug("SETPRINTLIFE", failing);
    EXPECT_EQ(exchange("GETGOODS_LIFE_1", {"r"}),
              QStringList({"ZELDAR", "<READY_GETGOODS_LIFE>", "<ROLLBACK_GETGOODS_LIFE>firstsecond</ROLLBACK_GETGOODS_LIFE>"}));
    // Other commands send the text as the database gave it.
    EXPECT_EQ(exchange("SETPRINTLIFE_1", {"r"}),
              QStringList({"ZELDAR", "<READY_SETPRINTLIFE>", "<ROLLBACK_SETPRINTLIFE>first", "second</ROLLBACK_SETPRINTLIFE>"}));
}

TEST_F(ExchangeTest, ConnectionFailureAnswersEnd) {
    // databaseAvailable stays true, so the frame does try to connect and fails there, unlike in
    // the unavailable case.
    makeDatabaseUnopenable();
    std::atomic<bool> called{false};
    plug("GETNEWPACK", [&](ExchangeContext&) { called = true; });
    const QStringList reply = exchange("GETNEWPACK_1", {"r"});
    // The greeting and the END line only: the connection is opened before the ready line, so a
    // terminal never sees READY for a command that cannot run.
    ASSERT_EQ(reply.size(), 2);
    EXPECT_TRUE(reply[1].startsWith("<END_GETNEWPACK>")) << reply[1].toStdString();
    // Longer than the bare pair of tags, which means some error text stands between them, whatever
    // its wording.
    EXPECT_GT(reply[1].size(), QString("<END_GETNEWPACK></END_GETNEWPACK>").size());
    EXPECT_FALSE(called);

    const QStringList download = exchange("UNITS_1");
    ASSERT_EQ(download.size(), 2);
    EXPECT_TRUE(download[1].startsWith("<END_UNITS_1>"));

    // Here the echo and the ready line have already gone out when the connection fails, and the
    // failure is tagged GETNEWDOC, not with the command.
    const QStringList assembl = exchange("ASSEMBL_1");
    ASSERT_EQ(assembl.size(), 4);
    EXPECT_EQ(assembl[1], "ASSEMBL_1");
    EXPECT_EQ(assembl[2], "READY_ASSEMBL_1");
    EXPECT_TRUE(assembl[3].startsWith("<END_GETNEWDOC>"));
}

// This frame first echoes the full command line, while its ready and END lines use the bare tag.
// The echo is sent even when the database is unavailable.
TEST_F(ExchangeTest, WardefVariantEchoesTheCommand) {
    plug("WARDEF", [](ExchangeContext& ctx) { ctx.writeAndLog("<COMMIT_WARDEF>" + ctx.requestLine); });
    EXPECT_EQ(exchange("wardef_1", {"<IMEI>1</IMEI>"}),
              QStringList({"ZELDAR", "WARDEF_1", "READY_WARDEF", "<COMMIT_WARDEF><IMEI>1</IMEI>"}));
    service_.databaseAvailable = false;
    EXPECT_EQ(exchange("WARDEF_1"),
              QStringList({"ZELDAR", "WARDEF_1", QString::fromUtf8("<END_WARDEF>SQL Server недоступен</END_WARDEF>")}));
}

TEST_F(ExchangeTest, AssemblVariant) {
    std::atomic<int> calls{0};
    plug("ASSEMBL", [&](ExchangeContext& ctx) {
        ++calls;
        // The error is answered as ERR_COUNT, not in the ROLLBACK form that the ordinary database
        // frame uses.
        if (ctx.requestLine.contains("fail")) throw db::DbError("status failed");
        ctx.writeAndLog("<COMMIT_ASSEMBL>");
    });
    EXPECT_EQ(exchange("ASSEMBL_7", {"<STATUS>1</STATUS>"}),
              QStringList({"ZELDAR", "ASSEMBL_7", "READY_ASSEMBL_7", "<COMMIT_ASSEMBL>"}));
    EXPECT_EQ(exchange("ASSEMBL_7", {"<STATUSNULL>"}), QStringList({"ZELDAR", "ASSEMBL_7", "READY_ASSEMBL_7"}));
    EXPECT_EQ(exchange("ASSEMBL_7", {"anything"}), QStringList({"ZELDAR", "ASSEMBL_7", "READY_ASSEMBL_7"}));
    // Checked before the failing request below adds another call. Of the three requests so far
    // only <STATUS> reached the handler; <STATUSNULL> and other text end the exchange after the
    // ready line.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(exchange("ASSEMBL_7", {"<STATUS>fail"}),
              QStringList({"ZELDAR", "ASSEMBL_7", "READY_ASSEMBL_7", "<ERR_COUNT>status failed</ERR_COUNT>"}));
    service_.databaseAvailable = false;
    EXPECT_EQ(exchange("ASSEMBL_7"),
              QStringList({"ZELDAR", "ASSEMBL_7", QString::fromUtf8("<END_ASSEMBL_7>SQL Server недоступен</END_ASSEMBL_7>")}));
}

TEST_F(ExchangeTest, DownloadFrameHasNoReadyLine) {
    plug("DOWNLOAD", [](ExchangeContext& ctx) {
        // The download handler opens the connection itself, where the handlers of the ordinary
        // database frame find it already open.
        ctx.openDatabase();
        db::Statement q(ctx.database());
        q.setText("select 0 as count");
        ctx.open(q);
        ctx.writeAndLog(ctx.rowToLine(q));
        // Thrown after a line has been sent, so the END line with the error follows output the
        // terminal already has.
        if (ctx.commandLine.startsWith("PACK_")) throw db::DbError("pack failed");
    });
    EXPECT_EQ(exchange("UNITS_1"), QStringList({"ZELDAR", "<COUNT>0</COUNT>"}));
    EXPECT_EQ(exchange("PACK_1"), QStringList({"ZELDAR", "<COUNT>0</COUNT>", "<END_PACK_1>pack failed</END_PACK_1>"}));
}

TEST_F(ExchangeTest, HandlerAloneRows) {
    std::atomic<int> calls{0};
    plug("GETNEWDOC", [&](ExchangeContext& ctx) {
        ++calls;
        ctx.writeAndLog("DOC " + ctx.commandLine);
        if (ctx.commandLine.endsWith("_2")) throw db::DbError("before the connection");
        ctx.openDatabase();
        if (ctx.commandLine.endsWith("_3")) throw db::DbError("after it");
    });
    EXPECT_EQ(exchange("0000getnewdocbar_1"), QStringList({"ZELDAR", "DOC 0000GETNEWDOCBAR_1"}));
    EXPECT_EQ(exchange("GETNEWDOC"), QStringList({"ZELDAR", "DOC GETNEWDOC"}));
    // A failure before the handler opens its connection ends the exchange; after it, the
    // row's failure reply answers.
    EXPECT_EQ(exchange("GETNEWDOC_2"), QStringList({"ZELDAR", "DOC GETNEWDOC_2"}));
    EXPECT_EQ(exchange("GETNEWDOC_3"), QStringList({"ZELDAR", "DOC GETNEWDOC_3", "<ERR_COUNT>after it</ERR_COUNT>"}));
    EXPECT_EQ(calls.load(), 4);
    makeDatabaseUnopenable();
    const QStringList unopenable = exchange("GETNEWDOC_4");
    ASSERT_EQ(unopenable.size(), 3);
    EXPECT_TRUE(unopenable[2].startsWith("<END_GETNEWDOC>")) << unopenable[2].toStdString();
}

TEST_F(ExchangeTest, StopFlagAfterTheGreetingEndsSilently) {
    std::atomic<bool> called{false};
    plug("GETNEWPACK", [&](ExchangeContext&) { called = true; });
    TerminalClient client(port_);
    ASSERT_EQ(client.readLine(), QString("ZELDAR"));
    // Set between the greeting and the command, so the exchange has begun but has not yet received
    // anything to act on.
    service_.stopFlag = true;
    client.sendLine("GETNEWPACK_1");
    // The request line is sent as well, so an exchange that carried on in spite of the flag would
    // get as far as the handler and set called.
    client.sendLine("<REQ>");
    EXPECT_EQ(client.readToClose(), "");
    EXPECT_FALSE(called);

    // Once stopped, a new connection is not even greeted.
    EXPECT_EQ(exchange("TESTCONNECTION"), QStringList());
}

TEST_F(ExchangeTest, TerminalGoneMidCommandEndsOnlyThatExchange) {
    std::atomic<bool> called{false};
    plug("GETNEWPACK", [&](ExchangeContext&) { called = true; });
    {
        TerminalClient client(port_);
        ASSERT_EQ(client.readLine(), QString("ZELDAR"));
        client.sendLine("GETNEWPACK_1");
        // Once the ready line has arrived, the request line is the next thing the server needs,
        // and the client leaves without sending it.
        ASSERT_EQ(client.readLine(), QString("<READY_GETNEWPACK>"));
    }  // gone before the request line
    EXPECT_EQ(exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_FALSE(called);
}

}  // namespace
