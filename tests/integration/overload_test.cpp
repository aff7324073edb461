// The real server under a flood of terminals that send a command and close without
// reading the reply: its threads stay bounded by the exchange limit, other terminals are
// still answered, and SIGTERM still ends it.

#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zldr::test::ServerProcess;
using zldr::test::TerminalClient;

namespace {

constexpr int kLimit = 32;        // exchanges running at once
constexpr int kConnections = 64;  // connections open at once

int entries(const QString& dir) { return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

// Connects, sends the command and closes at once, the reply unread.
void sendAndRun(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        static const char kLine[] = "TESTCONNECTION\r\n";
        [[maybe_unused]] auto n = ::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
}

TEST(Overload, FloodOfUnreadRepliesStaysBounded) {
    ServerProcess server({false, {QStringLiteral("MAX_EXCHANGES=%1").arg(kLimit),
                                  QStringLiteral("MAX_CONNECTIONS=%1").arg(kConnections)},
                           {},
                           {}});
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening());
    const QString proc = QStringLiteral("/proc/%1").arg(server.pid());

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 8; ++i)
        flood.emplace_back([&] {
            while (!stop) {
                sendAndRun(server.port());
                ++sent;
            }
        });

    int mostThreads = 0, mostHandles = 0, answered = 0, unanswered = 0;
    QString firstUnanswered;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        mostThreads = std::max(mostThreads, entries(proc + "/task"));
        mostHandles = std::max(mostHandles, entries(proc + "/fd"));
        // A terminal of the shop, meanwhile: waits its turn in the backlog, then is served.
        TerminalClient terminal(server.port(), 30s);
        const QStringList reply = terminal.exchange(QStringLiteral("TESTCONNECTION"));
        if (reply == QStringList({"ZELDAR", "TESTCONNECTION"})) {
            ++answered;
        } else {
            if (!unanswered) firstUnanswered = reply.join(QStringLiteral(" | "));
            ++unanswered;
        }
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    for (auto& t : flood) t.join();

    std::cerr << "[ flood      ] " << sent << " connections, at most " << mostThreads << " threads and " << mostHandles
              << " handles; " << answered << " other terminals answered\n";
    EXPECT_GT(sent.load(), 1000);
    // The exchange threads, and a few of the process's own (main, acceptor, schema worker).
    EXPECT_LE(mostThreads, kLimit + 8);
    // A socket per connection, database handles per running exchange, and the process's own.
    EXPECT_LE(mostHandles, kConnections + 2 * kLimit + 32);
    EXPECT_GT(answered, 0);
    EXPECT_EQ(unanswered, 0) << "first reply of an unanswered terminal: [" << firstUnanswered.toStdString() << "]";

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(server.terminate(60s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 60s);
}

// SIGTERM while 50 terminals keep the server busy: the stop does not wait for the load to
// end. No new exchange starts once it has begun, so the server is gone while the
// terminals are still trying.
TEST(Overload, SigtermUnderLoadEndsWithoutWaitingForTheLoad) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening());

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> terminals;
    for (int i = 0; i < 50; ++i)
        terminals.emplace_back([&] {
            while (!stop) {
                TerminalClient t(server.port(), 10s);
                if (t.exchange(QStringLiteral("TESTCONNECTION")).size() == 2) ++answered;
            }
        });
    const auto busyUntil = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < busyUntil) std::this_thread::sleep_for(50ms);
    ASSERT_GT(answered.load(), 50);

    // The terminals go on for up to two minutes; the server must not take that long.
    const auto stopAt = std::chrono::steady_clock::now();
    const std::optional<int> status = server.terminate(120s);
    const auto took = std::chrono::steady_clock::now() - stopAt;
    const long answeredAtEnd = answered.load();
    std::this_thread::sleep_for(500ms);
    stop = true;
    for (auto& t : terminals) t.join();

    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_LT(took, 60s);
    EXPECT_EQ(answered.load(), answeredAtEnd);  // nothing answered once it had ended
    EXPECT_EQ(server.logLines().value(server.logLines().size() - 1), QString::fromUtf8("ZELDAR service ЗАКРЫТ"));
}

// Started with a low soft limit on open files, the server raises it to the hard limit.
TEST(Overload, OpenFileLimitIsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 512) GTEST_SKIP() << "hard limit too low to tell";
    // Inherited by the server the fixture starts.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ServerProcess server;
    const bool started = server.start();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started);

    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QString line;
    for (const QString& l : QString::fromUtf8(limits.readAll()).split('\n'))
        if (l.startsWith("Max open files")) line = l;
    const QStringList fields = line.mid(QStringLiteral("Max open files").size()).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 2) << line.toStdString();
    EXPECT_EQ(fields[0], fields[1]) << line.toStdString();
    EXPECT_NE(fields[0], "256");
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

}  // namespace
