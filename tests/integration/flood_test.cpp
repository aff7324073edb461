// The real server against what one client can do to it: connections that never finish
// their command line, floods of silent connections, a terminal that stops reading a
// download, connections from where they are not allowed, and a stop in the middle of a
// download. Each time a terminal of the shop is still served, and the log says why a
// connection was cut.

#include "db/database.h"
#include "support/server_fixture.h"
#include "support/source_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zldr::test::ServerProcess;
using zldr::test::SourceClient;

namespace {

ServerProcess::Options withSettings(const QStringList& settings) {
    ServerProcess::Options o;
    o.extraSettings = settings;
    return o;
}

std::unique_ptr<zldr::db::Connection> openDatabase(const ServerProcess& server) {
    zldr::db::ConnectionInfo info;
    info.engine = zldr::db::Engine::Sqlite;
    info.sqliteFile = server.home() + QStringLiteral("/DB/TSD_DEPOT.sqlite");
    auto c = std::make_unique<zldr::db::Connection>(info);
    c->open();
    return c;
}

void exec(zldr::db::Connection& c, const QString& sql) {
    zldr::db::Statement s(c);
    s.setText(sql);
    s.execute();
}

// A catalogue far larger than what the sockets' buffers hold: about 15 MB of reply.
void fillGoods(zldr::db::Connection& c, int count) {
    exec(c, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                           "insert into GOODS(IDN, NAME, PRICE, ARTICUL, TTYPE, BALANCE) "
                           "select printf('G%06d', i), 'Товар ' || i || ' ' || hex(randomblob(80)), 12.5, "
                           "'A' || i, 0, 1 from n")
                .arg(count));
}

// The frames of the write-ahead log, and how many of them a checkpoint that waits for
// nobody could copy into the database.
std::pair<int, int> passiveCheckpoint(zldr::db::Connection& c) {
    zldr::db::Statement s(c);
    s.setText(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    s.open();
    const std::pair<int, int> frames{s.field(1).asText().toInt(), s.field(2).asText().toInt()};
    s.close();
    return frames;
}

// A terminal of the shop from 127.0.0.1: the whole exchange within its time-out.
bool served(int port, std::chrono::seconds timeout = 5s) {
    SourceClient t("127.0.0.1", port, "127.0.0.1", timeout);
    if (t.readLine() != std::optional<std::string>("ZELDAR")) return false;
    t.send("TESTCONNECTION\r\n");
    return t.readLine() == std::optional<std::string>("TESTCONNECTION") && t.closedByServer();
}

int linesWith(const ServerProcess& server, const QString& text) { return int(server.logLines().filter(text).size()); }

// Connections that hold on to the stage before their command line, from one address: a
// line sent a byte at a time, or nothing at all in numbers beyond the connection limit.
// Few exchange slots, so that any they took would shut the shop's terminal out.
TEST(Flood, ConnectionsWithoutACommandLineLeaveOtherTerminalsServed) {
    ServerProcess server(withSettings({"COMMAND_TIMEOUT=3", "MAX_WAITING_PER_ADDRESS=8", "MAX_EXCHANGES=4",
                                       "MAX_CONNECTIONS=48"}));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(served(server.port()));

    // A connection that sends nothing is closed at the command-line limit, and the log
    // says which limit.
    SourceClient silent("127.0.0.4", server.port(), "127.0.0.1", 15s);
    ASSERT_EQ(silent.readLine(), std::optional<std::string>("ZELDAR"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_TRUE(server.waitForLogLine(
        QString::fromUtf8("TCPServer: подключение 127.0.0.4 закрыто: командная строка не пришла за 3 с (COMMAND_TIMEOUT)"),
        10s))
        << server.logText().toStdString();

    struct Attack {
        const char* name;
        const char* from;
        int connections;
        bool slowLine;  // a byte every 300 ms, never an LF
    };
    const Attack attacks[] = {{"slow command lines", "127.0.0.2", 30, true}, {"silent", "127.0.0.3", 100, false}};
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        std::vector<SourceClient> flood;
        for (int i = 0; i < a.connections; ++i) {
            flood.emplace_back(a.from, server.port(), "127.0.0.1", 3s);
            if (a.slowLine) flood.back().send("G");
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (a.slowLine && !stop) {
                for (auto& c : flood) c.send("E");
                std::this_thread::sleep_for(300ms);
            }
        });
        // Past the moment the flood's connections start to linger (2 s).
        int answered = 0;
        for (int i = 0; i < 10; ++i) {
            answered += served(server.port()) ? 1 : 0;
            std::this_thread::sleep_for(300ms);
        }
        stop = true;
        trickle.join();
        EXPECT_EQ(answered, 10);
    }

    // The connections that had waited longest gave way: beyond the cap per address, and
    // at the connection limit. Dozens of them, in a line or two of the log each, the
    // others counted.
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
    for (const char* limit : {"MAX_WAITING_PER_ADDRESS", "MAX_CONNECTIONS"}) {
        const int lines = linesWith(server, QString::fromLatin1(limit));
        EXPECT_GE(lines, 1) << limit;
        EXPECT_LE(lines, 3) << limit << "\n" << server.logText().toStdString();
    }
}

// A terminal that stops reading a download: the download ends at the write limit, its
// database read goes (the write-ahead log can be copied back whole again) and its
// exchange slot, the only one, serves the next terminal.
TEST(Flood, StoppedReaderDownloadEndsAtTheWriteLimit) {
    ServerProcess server(withSettings({"WRITE_TIMEOUT=2", "MAX_EXCHANGES=1"}));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine(QStringLiteral("YES")));
    auto db = openDatabase(server);
    fillGoods(*db, 40000);
    exec(*db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));

    SourceClient stalled("127.0.0.2", server.port(), "127.0.0.1", 30s, 4096);
    ASSERT_EQ(stalled.readLine(), std::optional<std::string>("ZELDAR"));
    stalled.send("GOODS_357\r\n");
    std::this_thread::sleep_for(500ms);  // the download is under way and stuck
    exec(*db, QStringLiteral("update GOODS set PRICE = PRICE + 1 where IDN < 'G00100'"));
    const auto [logged, copied] = passiveCheckpoint(*db);
    EXPECT_LT(copied, logged) << "the download's read does not hold the log back";

    EXPECT_TRUE(served(server.port(), 30s));
    EXPECT_TRUE(server.waitForLogLine(
        QString::fromUtf8("TCPServer: обмен с 127.0.0.2 прерван: терминал не принимает данные 2 с (WRITE_TIMEOUT), "
                          "команда GOODS_357"),
        10s))
        << server.logText().toStdString();
    // The server's other sessions read now and then too: give them a moment.
    std::pair<int, int> after = passiveCheckpoint(*db);
    for (int i = 0; i < 50 && after.second < after.first; ++i) {
        std::this_thread::sleep_for(100ms);
        after = passiveCheckpoint(*db);
    }
    EXPECT_EQ(after.second, after.first);
    EXPECT_TRUE(stalled.closedByServer());
    db.reset();
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

// ALLOW_FROM: a connection from elsewhere is closed at accept, without a greeting.
// LISTEN_ADDRESS: only that address listens.
TEST(Flood, AllowFromAndListenAddress) {
    {
        ServerProcess server(withSettings({"ALLOW_FROM=127.0.0.1/32, 10.0.0.0/8"}));
        ASSERT_TRUE(server.start());
        SourceClient outsider("127.0.0.2", server.port());
        ASSERT_TRUE(outsider.isConnected());
        EXPECT_EQ(outsider.readToClose(), "");
        EXPECT_TRUE(served(server.port()));
        EXPECT_TRUE(server.waitForLogLine(
            QString::fromUtf8("TCPServer: подключение 127.0.0.2 не принято: адрес не входит в ALLOW_FROM"), 10s))
            << server.logText().toStdString();
        EXPECT_EQ(server.terminate(), std::optional<int>(0));
    }
    {
        ServerProcess server(withSettings({"LISTEN_ADDRESS=127.0.0.1"}));
        ASSERT_TRUE(server.start());
        SourceClient elsewhere("127.0.0.1", server.port(), "127.0.0.2");
        EXPECT_FALSE(elsewhere.isConnected());
        EXPECT_EQ(elsewhere.connectError(), ECONNREFUSED);
        EXPECT_TRUE(served(server.port()));
        EXPECT_EQ(server.terminate(), std::optional<int>(0));
    }
}

// A stop in the middle of a long download cuts it, as a stop closes every connection;
// the log names the command and the terminal, so an incomplete catalogue can be traced.
TEST(Flood, StopLogsTheExchangeItCuts) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine(QStringLiteral("YES")));
    fillGoods(*openDatabase(server), 40000);

    SourceClient terminal("127.0.0.1", server.port(), "127.0.0.1", 30s, 4096);
    ASSERT_EQ(terminal.readLine(), std::optional<std::string>("ZELDAR"));
    terminal.send("GOODS_357\r\n");
    ASSERT_TRUE(terminal.readLine().has_value());  // the download has begun; then it is read no further
    std::this_thread::sleep_for(1500ms);           // the buffers fill: the download waits on the terminal
    EXPECT_EQ(server.terminate(60s), std::optional<int>(0));
    const QStringList log = server.logLines();
    const auto cut = log.indexOf(
        QString::fromUtf8("TCPServer: обмен прерван остановкой сервера: терминал 127.0.0.1, команда GOODS_357"));
    EXPECT_GE(cut, 0) << log.join('\n').toStdString();
    EXPECT_LT(cut, log.lastIndexOf(QString::fromUtf8("ZELDAR service ЗАКРЫТ")));
}

}  // namespace
