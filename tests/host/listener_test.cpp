#include "host/listener.h"
#include "host/notices.h"

#include "support/server_fixture.h"
#include "support/source_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace zldr;
using zldr::test::SourceClient;
using zldr::test::TerminalClient;

namespace {

class ListenerTest : public ::testing::Test {
protected:
    void start(ExchangeRoutine routine) {
        server_.setPort(0);
        server_.setExecute(std::move(routine));
        server_.setActive(true);
        ASSERT_TRUE(server_.active());
        port_ = server_.boundPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { server_.setActive(false); }

    // Reads lines and answers each "[line]" until the read fails; then answers the error.
    static void echo(TerminalConnection& c) {
        c.writeLine("HELLO");
        for (;;) {
            QString line;
            try {
                line = c.readLine();
            } catch (const LineError& e) {
                c.writeLine(QString("ERROR ") + e.what());
                throw;
            }
            c.writeLine("[" + line + "]");
        }
    }

    TCPServer server_;
    int port_ = 0;
};

TEST_F(ListenerTest, LinesEndInCrLfAndOneCrIsDropped) {
    start(echo);
    TerminalClient client(port_);
    ASSERT_TRUE(client.isConnected());
    client.sendRaw("abc\r\ndef\nx\r\r\n\n");
    for (const char* expected : {"HELLO", "[abc]", "[def]", "[x\r]", "[]"}) {
        auto line = client.readRawLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, expected);
    }
}

TEST_F(ListenerTest, WrittenBytesAreUtf8WithCrLf) {
    start([](TerminalConnection& c) { c.writeLine(QString::fromUtf8("Привет")); });
    TerminalClient client(port_);
    EXPECT_EQ(client.readToClose(), "Привет\r\n");
}

TEST_F(ListenerTest, LongLineEndsOnlyItsConnection) {
    start(echo);
    TerminalClient other(port_);
    ASSERT_EQ(other.readLine(), QString("HELLO"));

    TerminalClient client(port_);
    ASSERT_EQ(client.readLine(), QString("HELLO"));
    const std::string limit(TCPServer::kMaxLine, 'a');
    client.sendRaw(limit + "\r\n");
    EXPECT_EQ(client.readLine(), QString::fromStdString("[" + limit + "]"));
    client.sendRaw(limit + "b\n");
    EXPECT_EQ(client.readLine(), QString("ERROR Max line length exceeded."));
    EXPECT_TRUE(client.closedByServer());

    // A line without any LF that passes the limit fails the same way.
    TerminalClient endless(port_);
    ASSERT_EQ(endless.readLine(), QString("HELLO"));
    endless.sendRaw(std::string(20000, 'z'));
    EXPECT_EQ(endless.readLine(), QString("ERROR Max line length exceeded."));
    EXPECT_TRUE(endless.closedByServer());

    other.sendLine("still here");
    EXPECT_EQ(other.readLine(), QString("[still here]"));
}

TEST_F(ListenerTest, InvalidUtf8IsReplacedNotFatal) {
    start(echo);
    TerminalClient client(port_);
    ASSERT_EQ(client.readLine(), QString("HELLO"));
    client.sendRaw("\xff\xfe""ab\xc3\n\xed\xa0\x80\n");
    auto first = client.readRawLine();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("ab"), std::string::npos);
    EXPECT_NE(first->find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD
    ASSERT_TRUE(client.readRawLine().has_value());
    client.sendLine("ok");
    EXPECT_EQ(client.readLine(), QString("[ok]"));
}

TEST_F(ListenerTest, PeerCloseFailsTheRead) {
    std::mutex m;
    QString error;
    std::atomic<bool> done{false};
    bool stillConnected = true;
    start([&](TerminalConnection& c) {
        c.writeLine("HELLO");
        try {
            c.readLine();
        } catch (const LineError& e) {
            std::lock_guard lock(m);
            error = e.what();
            stillConnected = c.connected();
        }
        done = true;
    });
    {
        TerminalClient client(port_);
        ASSERT_EQ(client.readLine(), QString("HELLO"));
        client.sendRaw("partial line without end");
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(m);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(stillConnected);
}

TEST_F(ListenerTest, LinesFromTwoThreadsNeverInterleave) {
    constexpr int kLines = 500;
    start([](TerminalConnection& c) {
        // The keep-alive side sends each line at once, the reply side queues its lines.
        auto burst = [&c](char ch) {
            const QString line(3000, QChar(ch));
            for (int i = 0; i < kLines; ++i) ch == 'K' ? c.writeLineNow(line) : c.writeLine(line);
        };
        std::thread keepAlive(burst, 'K');
        burst('R');
        keepAlive.join();
    });
    TerminalClient client(port_);
    const QString all = QString::fromStdString(client.readToClose());
    const QStringList lines = all.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 * kLines);
    for (const QString& line : lines) {
        ASSERT_EQ(line.size(), 3000);
        EXPECT_EQ(line.count(line.at(0)), 3000) << "mixed line";
    }
}

TEST_F(ListenerTest, QueuedLinesGoOutBeforeEachReadAndAtTheEnd) {
    constexpr int kMany = 20000;
    start([](TerminalConnection& c) {
        c.writeLine("A");
        c.writeLine("B");
        const QString request = c.readLine();  // the terminal answers only what it has seen
        for (int i = 0; i < kMany; ++i) c.writeLine(request + QString::number(i));
    });
    TerminalClient client(port_);
    EXPECT_EQ(client.readLine(), QString("A"));
    EXPECT_EQ(client.readLine(), QString("B"));
    client.sendLine("r");
    const QStringList lines = QString::fromStdString(client.readToClose()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kMany);
    EXPECT_EQ(lines.first(), "r0");
    EXPECT_EQ(lines.last(), "r" + QString::number(kMany - 1));
}

TEST_F(ListenerTest, ExchangesBeyondTheLimitWaitInTheBacklog) {
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> release{false};
    server_.setMaxExchanges(2);
    start([&](TerminalConnection& c) {
        const int now = ++running;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        c.writeLine("HELLO");
        c.flush();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
    });
    std::vector<TerminalClient> clients;
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back(port_, std::chrono::seconds(10));
        ASSERT_TRUE(clients.back().isConnected());  // the kernel's backlog takes them all
    }
    std::vector<bool> greeted;
    for (auto& c : clients) greeted.push_back(c.readableWithin(std::chrono::milliseconds(300)));
    EXPECT_EQ(std::count(greeted.begin(), greeted.end(), true), 2);
    EXPECT_EQ(server_.runningExchanges(), 2);
    release = true;
    // As exchanges end, the waiting connections are taken in turn; all are served.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i].readLine(), QString("HELLO"));
        EXPECT_TRUE(clients[i].closedByServer());
    }
    // The routines' last reads of the flags come before the test's end: a closed socket is
    // no ordering the race detector sees, the counter is.
    while (running != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(most.load(), 2);
}

// With a greeting routine, a greeted connection waits for its first line without a thread:
// silent terminals take no exchange slot, only a connection slot.
TEST_F(ListenerTest, SilentConnectionsWaitWithoutTakingExchangeSlots) {
    server_.setMaxExchanges(2);
    server_.setMaxConnections(24);
    ConnectionLimits limits;
    limits.lingerAfter = std::chrono::milliseconds(100);
    server_.setLimits(limits);
    std::atomic<int> greetings{0};
    server_.setGreeting([&](TerminalConnection& c) {
        c.writeLine("HELLO");
        return ++greetings != 3;  // the third connection is turned away after its greeting
    });
    start([](TerminalConnection& c) { c.writeLine("[" + c.readLine() + "]"); });

    std::vector<TerminalClient> silent;
    for (int i = 0; i < 20; ++i) {
        silent.emplace_back(port_);
        ASSERT_EQ(silent.back().readLine(), QString("HELLO"));
    }
    EXPECT_TRUE(silent[2].closedByServer());
    EXPECT_EQ(server_.runningExchanges(), 0);
    for (int i = 0; i < 5; ++i) {
        TerminalClient active(port_);
        ASSERT_EQ(active.readLine(), QString("HELLO"));
        active.sendLine("go");
        EXPECT_EQ(active.readLine(), QString("[go]"));
    }
    // A silent one that finally speaks is served like any other.
    silent[7].sendLine("late");
    EXPECT_EQ(silent[7].readLine(), QString("[late]"));

    // At the connection limit a new terminal is still greeted: the connection that has
    // lingered longest without its command line gives way to it.
    EXPECT_TRUE(silent[7].closedByServer());
    while (server_.openConnections() > 18) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 6; ++i) {  // 20 - 2 ended + 6
        silent.emplace_back(port_);
        ASSERT_EQ(silent.back().readLine(), QString("HELLO"));
    }
    EXPECT_EQ(server_.openConnections(), 24);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them linger
    TerminalClient newcomer(port_);
    EXPECT_EQ(newcomer.readLine(), QString("HELLO"));
    EXPECT_TRUE(silent[0].closedByServer());
    EXPECT_EQ(server_.openConnections(), 24);
    newcomer.sendLine("in");
    EXPECT_EQ(newcomer.readLine(), QString("[in]"));
}

// When every open connection runs an exchange, none can give way: the next terminal waits
// in the backlog until one ends.
TEST_F(ListenerTest, AtTheConnectionLimitWithNoneWaitingNewOnesWaitInTheBacklog) {
    server_.setMaxExchanges(3);
    server_.setMaxConnections(3);
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    server_.setGreeting([](TerminalConnection& c) {
        c.writeLine("HELLO");
        return true;
    });
    start([&](TerminalConnection& c) {
        ++running;
        c.readLine();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.writeLine("done");
        --running;
    });
    std::vector<TerminalClient> busy;
    for (int i = 0; i < 3; ++i) {
        busy.emplace_back(port_);
        ASSERT_EQ(busy.back().readLine(), QString("HELLO"));
        busy.back().sendLine("go");
    }
    while (running < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TerminalClient next(port_);
    ASSERT_TRUE(next.isConnected());
    EXPECT_FALSE(next.readableWithin(std::chrono::milliseconds(300)));
    release = true;
    EXPECT_EQ(busy[0].readLine(), QString("done"));
    EXPECT_EQ(next.readLine(), QString("HELLO"));
    server_.setActive(false);  // before the routine's counters go
}

// A greeted connection gets a limited time for its whole command line, however it is
// sent; the exchange never starts, and a terminal that sends at once is served.
TEST_F(ListenerTest, CommandLineHasATimeLimit) {
    ConnectionLimits limits;
    limits.commandTimeout = std::chrono::milliseconds(300);
    server_.setLimits(limits);
    std::atomic<int> exchanges{0};
    server_.setGreeting([](TerminalConnection& c) {
        c.writeLine("HELLO");
        return true;
    });
    start([&](TerminalConnection& c) {
        ++exchanges;
        c.writeLine("[" + c.readLine() + "]");
    });
    struct Case {
        const char* name;
        std::string first;  // sent after the greeting
        bool trickle;       // then a byte every 100 ms, never an LF
    };
    const Case cases[] = {{"silent", "", false}, {"part of a line", "TESTCONN", false}, {"slow line", "T", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalClient client(port_, std::chrono::seconds(10));
        ASSERT_EQ(client.readLine(), QString("HELLO"));
        if (!c.first.empty()) client.sendRaw(c.first);
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            for (int i = 0; c.trickle && !stop && i < 50; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                client.sendRaw("E");
            }
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.closedByServer());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
        stop = true;
        trickle.join();
    }
    EXPECT_EQ(exchanges.load(), 0);
    while (server_.waitingConnections() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TerminalClient prompt(port_);
    ASSERT_EQ(prompt.readLine(), QString("HELLO"));
    prompt.sendLine("now");
    EXPECT_EQ(prompt.readLine(), QString("[now]"));
    server_.setActive(false);  // before the routine's counter goes
}

// Connections from one address that linger without their command line are capped: beyond
// the cap the one that has waited longest is closed. A burst of connections that are
// still young is not touched, and neither are other addresses.
TEST_F(ListenerTest, LingeringConnectionsAreCappedPerAddress) {
    ConnectionLimits limits;  // connections linger after the default 2 s
    limits.maxWaitingPerAddress = 3;
    server_.setLimits(limits);
    server_.setGreeting([](TerminalConnection& c) {
        c.writeLine("HELLO");
        return true;
    });
    start([](TerminalConnection& c) { c.writeLine("[" + c.readLine() + "]"); });

    SourceClient other("127.0.0.3", port_);
    ASSERT_EQ(other.readLine(), std::optional<std::string>("HELLO"));
    std::vector<SourceClient> flood;
    for (int i = 0; i < 5; ++i) {
        flood.emplace_back("127.0.0.2", port_, "127.0.0.1", std::chrono::seconds(5));
        ASSERT_EQ(flood.back().readLine(), std::optional<std::string>("HELLO"));
    }
    EXPECT_EQ(server_.waitingConnections(), 6);  // young: all of them wait
    EXPECT_TRUE(flood[0].closedByServer());
    EXPECT_TRUE(flood[1].closedByServer());
    for (int i = 2; i < 5; ++i) EXPECT_FALSE(flood[i].readableWithin(std::chrono::milliseconds(300))) << i;
    EXPECT_EQ(server_.waitingConnections(), 4);
    other.send("still here\n");
    EXPECT_EQ(other.readLine(), std::optional<std::string>("[still here]"));
    flood[4].send("late\n");
    EXPECT_EQ(flood[4].readLine(), std::optional<std::string>("[late]"));
}

// Inside an exchange a read gets a limit for one whole line: a terminal that sends
// nothing, or sends a line a byte at a time, ends the exchange with a clear error.
TEST_F(ListenerTest, ReadInsideAnExchangeHasATimeLimit) {
    ConnectionLimits limits;
    limits.readTimeout = std::chrono::milliseconds(400);
    server_.setLimits(limits);
    std::mutex m;
    QStringList errors;
    start([&](TerminalConnection& c) {
        c.writeLine("HELLO");
        try {
            c.readLine();
        } catch (const LineError& e) {
            std::lock_guard lock(m);
            errors << QString::fromUtf8(e.what());
        }
    });
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "slow line" : "silent");
        TerminalClient client(port_, std::chrono::seconds(10));
        ASSERT_EQ(client.readLine(), QString("HELLO"));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (int i = 0; trickle && !stop && i < 50; ++i) {
                client.sendRaw("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        EXPECT_TRUE(client.closedByServer());
        stop = true;
        sender.join();
    }
    server_.setActive(false);  // every exchange has ended
    ASSERT_EQ(errors.size(), 2);
    for (const QString& e : errors) EXPECT_TRUE(e.startsWith("Read timed out")) << e.toStdString();
}

// A terminal that stops reading a reply: the write fails at the write limit, every later
// write fails too, and the exchange slot is free for the next terminal.
TEST_F(ListenerTest, WriteToATerminalThatStopsReadingHasATimeLimit) {
    ConnectionLimits limits;
    limits.writeTimeout = std::chrono::milliseconds(300);
    server_.setLimits(limits);
    server_.setMaxExchanges(1);
    std::mutex m;
    QString first, later;
    std::atomic<int> calls{0};
    start([&](TerminalConnection& c) {
        if (calls++ > 0) return c.writeLine("NEXT");
        const QString line(1000, QChar('r'));
        try {
            for (int i = 0; i < 200000; ++i) c.writeLine(line);  // 200 MB: never fits in the buffers
            c.flush();
        } catch (const LineError& e) {
            std::lock_guard lock(m);
            first = QString::fromUtf8(e.what());
        }
        try {
            c.writeLine("more");
        } catch (const LineError& e) {
            std::lock_guard lock(m);
            later = QString::fromUtf8(e.what());
        }
    });
    SourceClient stalled("127.0.0.1", port_, "127.0.0.1", std::chrono::seconds(10), 4096);
    ASSERT_TRUE(stalled.isConnected());
    TerminalClient next(port_, std::chrono::seconds(20));
    EXPECT_EQ(next.readLine(), QString("NEXT"));  // once the stalled exchange has ended
    server_.setActive(false);
    EXPECT_TRUE(first.startsWith("Write timed out")) << first.toStdString();
    EXPECT_EQ(later, first);
}

TEST_F(ListenerTest, ExchangeErrorEndsOnlyThatConnection) {
    start([](TerminalConnection& c) {
        c.writeLine("HELLO");
        if (c.readLine() == "boom") throw std::runtime_error("exchange failed");
        c.writeLine("fine");
    });
    TerminalClient failing(port_);
    ASSERT_EQ(failing.readLine(), QString("HELLO"));
    failing.sendLine("boom");
    EXPECT_TRUE(failing.closedByServer());

    TerminalClient next(port_);
    ASSERT_EQ(next.readLine(), QString("HELLO"));
    next.sendLine("x");
    EXPECT_EQ(next.readLine(), QString("fine"));
}

TEST_F(ListenerTest, DetachedRoutineServesNothing) {
    start(echo);
    server_.detachExecute();
    TerminalClient client(port_);
    EXPECT_EQ(client.readToClose(), "");
}

// Switching off closes every connection: those waiting for their command line at once,
// the running exchanges cut with one log line each naming the command and the terminal.
TEST_F(ListenerTest, SwitchOffCutsConnectionsLogsEachExchangeAndWaits) {
    static int argc = 1;
    static char arg0[] = "listener_test";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    struct Sink : NoticeSink {
        void writeLog(const QStringList& texts) override { lines << texts; }
        void databaseState(const QString&) override {}
        QStringList lines;
    } sink;
    InstallNoticeSink(&sink);
    std::atomic<int> running{0}, ended{0};
    std::atomic<bool> stopFlag{false};
    server_.setStopFlag(&stopFlag);
    server_.setGreeting([](TerminalConnection& c) {
        c.writeLine("HELLO");
        return true;
    });
    start([&](TerminalConnection& c) {
        const QString command = c.readLine();
        ++running;
        if (command == "OBEYS_THE_STOP") {
            // Ends by itself once the stop flag is set, as exchanges do.
            while (!stopFlag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            try {
                c.readLine();  // only the switch-off ends this
            } catch (const LineError&) {
            }
        }
        // Still busy for a moment after the connection was closed under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++ended;
    });
    std::vector<TerminalClient> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back(port_);
        ASSERT_EQ(clients.back().readLine(), QString("HELLO"));
        // Two stay silent; they are not running an exchange.
        if (i < 5) clients.back().sendLine(QStringLiteral("CMD_%1").arg(i));
        if (i == 7) clients.back().sendLine("OBEYS_THE_STOP");
    }
    while (running < 6) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The order of a stop: the flag, no further exchanges, the switch-off.
    std::atomic<int> pumped{0};
    server_.setWaitPump([&] {
        ++pumped;
        app.processEvents();
    });
    stopFlag = true;
    server_.detachExecute();
    server_.setActive(false);
    EXPECT_FALSE(server_.active());
    EXPECT_EQ(ended.load(), 6);  // every exchange had ended before switch-off returned
    EXPECT_GT(pumped.load(), 0);
    for (auto& c : clients) EXPECT_TRUE(c.closedByServer());
    InstallNoticeSink(nullptr);

    QStringList cut = sink.lines.filter(QString::fromUtf8("обмен прерван остановкой сервера"));
    cut.sort();
    QStringList expected;
    for (const char* command : {"CMD_0", "CMD_1", "CMD_2", "CMD_3", "CMD_4", "OBEYS_THE_STOP"})
        expected << QString::fromUtf8("TCPServer: обмен прерван остановкой сервера: терминал 127.0.0.1, команда ") + command;
    EXPECT_EQ(cut, expected) << sink.lines.join('|').toStdString();

    TerminalClient late;
    EXPECT_FALSE(late.connectTo(port_));
}

TEST_F(ListenerTest, PortInUseFailsWithSystemText) {
    start(echo);
    TCPServer second;
    second.setPort(port_);
    try {
        second.setActive(true);
        FAIL() << "switched on at a port in use";
    } catch (const Error& e) {
        // The address and port it tried, then the system's text.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("0.0.0.0:%1: ").arg(port_))) << e.what();
        EXPECT_TRUE(e.message().contains("in use")) << e.what();
    }
    EXPECT_FALSE(second.active());
}

// Out of file handles, the kernel still completes terminals' connections but accept()
// fails: that is said once in the log, and the terminals are served once handles are free.
TEST_F(ListenerTest, AcceptFailingForLackOfHandlesIsLoggedOnce) {
#ifdef ZLDR_UBSAN
    // UBSan opens a pipe to check each new dynamic type; with every handle taken that
    // check fails and reports a type error that is not there.
    GTEST_SKIP() << "not with UBSan's type checks";
#endif
    static int argc = 1;
    static char arg0[] = "listener_test";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    struct Sink : NoticeSink {
        void writeLog(const QStringList& texts) override { lines << texts; }
        void databaseState(const QString&) override {}
        QStringList lines;
    } sink;
    InstallNoticeSink(&sink);
    start(echo);

    // The terminals' sockets exist already; then every other handle is taken.
    int terminals[2];
    for (int& fd : terminals) ASSERT_GE(fd = ::socket(AF_INET, SOCK_STREAM, 0), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port_));
    const QString logged = QStringLiteral("TCPServer: подключение не принято: ");  // + the system's text
    auto pumpFor = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            app.processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (int fd : terminals) {
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        pumpFor(500);  // several accept attempts fail meanwhile
    }
    const auto count = std::count_if(sink.lines.begin(), sink.lines.end(), [&](const QString& l) { return l.startsWith(logged); });
    EXPECT_EQ(count, 1) << sink.lines.join('|').toStdString();

    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : terminals) {
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char hello[8] = {};
        EXPECT_EQ(::recv(fd, hello, 7, MSG_WAITALL), 7);
        EXPECT_EQ(std::string(hello, 5), "HELLO");
        ::close(fd);
    }
    server_.setActive(false);
    InstallNoticeSink(nullptr);
}

TEST_F(ListenerTest, SwitchOnAgainAfterOff) {
    start(echo);
    server_.setActive(false);
    server_.setActive(true);
    port_ = server_.boundPort();
    TerminalClient client(port_);
    EXPECT_EQ(client.readLine(), QString("HELLO"));
}

}  // namespace
