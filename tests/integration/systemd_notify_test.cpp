// The notify protocol as systemd sees it: the test listens on the NOTIFY_SOCKET it hands
// the real server and checks READY, STATUS, STOPPING and the watchdog pings.

#include "support/server_fixture.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace zldr::test;
using namespace std::chrono_literals;

namespace {

struct Message {
    std::chrono::steady_clock::time_point at;
    QString text;
    bool listenerAnswered = false;  // READY only: a terminal was greeted right then
};

// A datagram socket like systemd's, read on a thread of its own.
class NotifySocket {
public:
    NotifySocket() {
        path_ = dir_.filePath(QStringLiteral("notify")).toStdString();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        reader_ = std::thread([this] { read(); });
    }
    ~NotifySocket() {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    QString environment() const { return QStringLiteral("NOTIFY_SOCKET=") + QString::fromStdString(path_); }
    // Set before the server starts: READY is checked against this port the moment it comes.
    void setPort(int port) { port_ = port; }

    // Waits until a message satisfies pred; the messages so far either way.
    bool waitFor(const std::function<bool(const Message&)>& pred, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const Message& m : messages_)
                if (pred(m)) return true;
            return false;
        });
    }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void read() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            Message m{std::chrono::steady_clock::now(), QString::fromUtf8(buf, int(n)), false};
            if (m.text.split(u'\n').contains(QStringLiteral("READY=1"))) {
                // A greeting at once, not after a retry: the listener was open when READY came.
                TerminalClient c;
                if (port_ > 0 && c.connectTo(port_, 5s)) {
                    const auto greeting = c.readLine();
                    m.listenerAnswered = greeting && *greeting == QLatin1String("ZELDAR");
                }
            }
            std::lock_guard lock(mutex_);
            messages_.push_back(m);
            changed_.notify_all();
        }
    }

    QTemporaryDir dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> port_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    std::thread reader_;
};

bool has(const Message& m, const QString& line) { return m.text.split(u'\n').contains(line); }

QString statusOf(const Message& m) {
    for (const QString& line : m.text.split(u'\n'))
        if (line.startsWith(QLatin1String("STATUS="))) return line.mid(7);
    return {};
}

}  // namespace

TEST(SystemdNotify, ReadyAfterTheListenerAnswersThenStatusWatchdogAndStopping) {
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    ServerProcess::Options options;
    options.environment = {notify.environment(), QStringLiteral("WATCHDOG_USEC=400000")};
    ServerProcess server(options);
    // The port is known only once the fixture picked it; READY is checked from then on.
    std::thread portWatch([&] {
        for (int i = 0; i < 6000 && server.port() == 0; ++i) std::this_thread::sleep_for(10ms);
        notify.setPort(server.port());
    });
    const bool started = server.start();
    portWatch.join();
    ASSERT_TRUE(started) << server.logText().toStdString();
    notify.setPort(server.port());

    ASSERT_TRUE(notify.waitFor([](const Message& m) { return has(m, QStringLiteral("READY=1")); }));
    const auto all = notify.messages();
    int ready = 0;
    for (const Message& m : all) {
        if (!has(m, QStringLiteral("READY=1"))) continue;
        ++ready;
        EXPECT_TRUE(m.listenerAnswered) << "READY came before the listener greeted a terminal";
        EXPECT_TRUE(statusOf(m).startsWith(QStringLiteral("port %1: ").arg(server.port())))
            << statusOf(m).toStdString();
    }
    EXPECT_EQ(ready, 1);

    // The first schema cycle reaches the database; the status line says so.
    EXPECT_TRUE(notify.waitFor([](const Message& m) { return statusOf(m).endsWith(QStringLiteral("database reachable")); }));

    // A running exchange shows up in the next status line.
    TerminalClient busy(server.port());
    ASSERT_EQ(busy.readLine().value_or(QString()), QStringLiteral("ZELDAR"));
    ASSERT_TRUE(busy.sendLine(QStringLiteral("SETDOCSTATUS_357")));
    EXPECT_EQ(busy.readLine().value_or(QString()), QStringLiteral("<READY_SETDOCSTATUS>"));
    EXPECT_TRUE(notify.waitFor(
        [](const Message& m) { return statusOf(m).contains(QStringLiteral(": 1 exchanges running")); }, 30s));
    busy.close();

    // Pings every 200 ms for a watchdog of 400 ms.
    const auto readyAt = [&] {
        for (const Message& m : notify.messages())
            if (has(m, QStringLiteral("READY=1"))) return m.at;
        return std::chrono::steady_clock::now();
    }();
    std::this_thread::sleep_for(1500ms);
    int pings = 0;
    for (const Message& m : notify.messages())
        if (has(m, QStringLiteral("WATCHDOG=1")) && m.at >= readyAt) ++pings;
    EXPECT_GE(pings, 4);

    EXPECT_EQ(server.terminate(), std::optional<int>(0));
    EXPECT_TRUE(notify.waitFor([](const Message& m) { return has(m, QStringLiteral("STOPPING=1")); }, 5s));
}

TEST(SystemdNotify, SettingsThatKeepTheListenerClosedStillReportReadyWithTheReason) {
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    ServerProcess::Options options;
    options.environment = {notify.environment()};
    options.autoOpenPort = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.logText().toStdString();
    ASSERT_TRUE(notify.waitFor([](const Message& m) { return has(m, QStringLiteral("READY=1")); }));
    for (const Message& m : notify.messages()) {
        if (!has(m, QStringLiteral("READY=1"))) continue;
        EXPECT_TRUE(statusOf(m).startsWith(QStringLiteral("not listening for terminals: chAutoOpenPort=0")))
            << statusOf(m).toStdString();
    }
    // Without WATCHDOG_USEC nothing pings.
    for (const Message& m : notify.messages()) EXPECT_FALSE(has(m, QStringLiteral("WATCHDOG=1")));
}
