// The real server under a flood of terminals that send a command and close without
// reading the reply: its threads stay bounded by the exchange limit, other terminals are
// still answered, and SIGTERM still ends it.

#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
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
                                  QStringLiteral("MAX_CONNECTIONS=%1").arg(kConnections)}});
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
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        mostThreads = std::max(mostThreads, entries(proc + "/task"));
        mostHandles = std::max(mostHandles, entries(proc + "/fd"));
        // A terminal of the shop, meanwhile: waits its turn in the backlog, then is served.
        TerminalClient terminal(server.port(), 30s);
        const QStringList reply = terminal.exchange(QStringLiteral("TESTCONNECTION"));
        if (reply == QStringList({"ZELDAR", "TESTCONNECTION"})) ++answered;
        else ++unanswered;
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
    EXPECT_GT(answered, 10);
    EXPECT_EQ(unanswered, 0);

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(server.terminate(60s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 60s);
}

}  // namespace
